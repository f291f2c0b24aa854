// Modal message boxes (MessageBoxA): WindowTitle() as title, an OK button.
// Main thread only; runs a nested loop until the box is closed.
#pragma once

#include <string>

namespace platform {

enum class BoxIcon { kExclamation, kStop, kNone };

// `text` is UTF-8.
void MessageBox(const std::string& text, BoxIcon icon);
// The window boxes are transient for (a GtkWindow*, or null).
void SetMessageBoxOwner(void* gtk_window);

// The title of the main window and the boxes: the display name the build was
// branded with; without one, the desktop entry's name ("Zumra Launcher"),
// or for a copy under another file name that name.
std::string WindowTitle();

}  // namespace platform
