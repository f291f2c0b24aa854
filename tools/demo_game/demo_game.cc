// The demo game: what the demo launcher installs from its update archive and
// starts with Play. It opens a window saying that it was started and with
// which parameters. When DEMO_GAME_RECORD names a file, it first writes
// its parameters there, one a line (a backslash as \\, a line break as \n),
// replacing the file in one step, so a test can wait for the file and read it.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRecordVariable = "DEMO_GAME_RECORD";

std::string EscapeLine(const std::string& arg) {
  std::string out;
  for (char c : arg) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Written to a temporary file and renamed, so a reader sees all or nothing.
bool RecordParameters(const std::string& path, const std::vector<std::string>& args) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  for (const std::string& arg : args) std::fprintf(f, "%s\n", EscapeLine(arg).c_str());
  bool ok = std::fflush(f) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

GtkWidget* Label(const std::string& markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  return label;
}

std::string Escaped(const std::string& text) {
  gchar* e = g_markup_escape_text(text.c_str(), -1);
  std::string out = e;
  g_free(e);
  return out;
}

void ShowWindow(const std::vector<std::string>& args) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zumra demo game");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 320);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 24);
  gtk_container_add(GTK_CONTAINER(window), box);

  gtk_box_pack_start(GTK_BOX(box), Label("<span size='xx-large' weight='bold'>The Zumra demo game has started</span>"),
                     FALSE, FALSE, 0);
  std::string summary = args.empty() ? "It was started without parameters."
                                     : "It was started with " + std::to_string(args.size()) +
                                           (args.size() == 1 ? " parameter:" : " parameters:");
  gtk_box_pack_start(GTK_BOX(box), Label(Escaped(summary)), FALSE, FALSE, 0);

  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    list += "<tt>" + std::to_string(i + 1) + ": " + Escaped(args[i]) + "</tt>\n";
  }
  if (!list.empty()) {
    list.pop_back();
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroll), Label(list));
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  }

  GtkWidget* quit = gtk_button_new_with_label("Quit");
  gtk_widget_set_name(quit, "QuitButton");
  gtk_widget_set_halign(quit, GTK_ALIGN_END);
  g_signal_connect_swapped(quit, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_end(GTK_BOX(box), quit, FALSE, FALSE, 0);

  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);  // before GTK takes its own options out

  const char* record = std::getenv(kRecordVariable);
  if (record && *record && !RecordParameters(record, args)) {
    std::fprintf(stderr, "demo_game: cannot write %s: %s\n", record, std::strerror(errno));
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "demo_game: started with %zu parameters, but there is no display to show them on\n",
                 args.size());
    return 1;
  }
  ShowWindow(args);
  gtk_main();
  return 0;
}
