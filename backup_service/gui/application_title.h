#pragma once

// Names the application "Quendra Bulut Yedek Servisi" (tray tool tip, window class) without
// giving it a display name: on X11 Qt appends that to every window title, and the window's
// caption stands alone.
void setApplicationTitle();
