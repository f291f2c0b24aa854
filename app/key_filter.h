// The key filter: key-downs the page must never see (new window, find,
// reload, and the dialog's own Esc / Enter).
#pragma once

// `vk`: Windows virtual-key code; `ctrl` / `alt`: those keys are down. With
// Alt held (and for F10) a key-down is a system key, which always passes.
bool SwallowKey(unsigned vk, bool ctrl, bool alt);
