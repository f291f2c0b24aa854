/*
 * Decides from the key and the two modifiers alone whether a key-down is swallowed.
 */
#include "app/key_filter.h"

bool SwallowKey(unsigned vk, bool ctrl, bool alt) {
  if (alt) return false;
  switch (vk) {
    case 0x4E:  // N
    case 0x46:  // F
      return ctrl;
    case 0x74:  // F5
    case 0x1B:  // Esc
    case 0x0D:  // Enter
      return true;
    default:
      return false;
  }
}
