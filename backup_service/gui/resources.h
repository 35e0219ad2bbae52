#pragma once

// The window's style and icon are linked in from a static library, so their resources need
// registering before first use. Safe to call more than once.
void registerResources();
