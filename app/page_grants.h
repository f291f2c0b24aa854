// What the host grants a page of today's kind, as pure rules: which keys it
// may ask for, which new windows leave for the player's browser, which
// language it sees. Any thread.
#pragma once

#include <string>
#include <string_view>

// The keys a page asked for with <meta name="launcher-keys" content="Enter
// Escape"> (names separated by spaces or commas, any case; "Esc" too).
// Ctrl+N, Ctrl+F and F5 can never be asked for.
struct PageKeys {
  bool enter = false;
  bool escape = false;

  static PageKeys Parse(std::string_view content);
  // `vk`: Windows virtual-key code of a key-down.
  bool Passes(unsigned vk) const { return (vk == 0x0D && enter) || (vk == 0x1B && escape); }
};

// A new window the page asked for opens in the player's browser only for
// an http or https address.
bool OpensInBrowser(std::string_view uri);

// The BCP 47 tag of a POSIX locale name ("de_DE.UTF-8@euro" is "de-DE");
// "en-US" for C, POSIX, their variants and anything unreadable.
std::string LanguageTag(std::string_view locale);
// The tag of the locale messages are shown in: LC_ALL, else LC_MESSAGES,
// else LANG, the first one set.
std::string MessagesLanguageTag();

// The origin ("http://127.0.0.1:5173") of a page author's dev server
// address, empty unless it is plain http on a loopback address written as
// one (127.x.x.x or [::1]; a name such as localhost may resolve elsewhere).
std::string DevServerOrigin(std::string_view url);
