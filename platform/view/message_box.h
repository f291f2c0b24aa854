// Modal message boxes (MessageBoxA): the display name as title, an OK button.
// Main thread only; runs a nested loop until the box is closed.
#pragma once

#include <string>

namespace platform {

enum class BoxIcon { kExclamation, kStop, kNone };

// `text` is UTF-8.
void MessageBox(const std::string& text, BoxIcon icon);
// The window boxes are transient for (a GtkWindow*, or null).
void SetMessageBoxOwner(void* gtk_window);

}  // namespace platform
