// The key filter: key-downs the page must never see (new window, find,
// reload, and the dialog's own Esc / Enter).
#pragma once

// `vk`: Windows virtual-key code; `ctrl`: the Ctrl key is down.
bool SwallowKey(unsigned vk, bool ctrl);
