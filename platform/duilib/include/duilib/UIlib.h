// The window toolkit: skinned windows built from XML, laid out and painted with cairo and
// pango, with a message queue, timers, modal loops, popup menus, a tray icon and the
// keyboard (Tab focus over a window and its child windows, default and cancel buttons).
//
// Threading contract:
// - One UI thread owns every window and control: the thread that first initialises the
//   toolkit (InitToolkit or the first window). Every function and class here is for that
//   thread only, except the posting functions in duilib/window.h: PostMessage,
//   PostQuitMessage and PostTask, which any thread may call at any time. Other threads,
//   system callbacks included, reach the UI only by posting, to a window handle they were
//   given (a handle outlives its window safely: posts to a window that is gone are dropped).
//   CWindowWnd::PostMessage reads the object, so other threads use the free function.
// - Notifications are synchronous and re-entrant: SendNotify (and everything that sends
//   one, such as CComboUI::SelectItem -> "itemselect") runs the window's Notify before it
//   returns; a handler may send further notifications or run a modal loop.
// - Modal loops nest inside the message loop; timers and posted messages keep running in
//   them.
// Texts are UTF-8 throughout.
#pragma once

#include "duilib/builder.h"
#include "duilib/containers.h"
#include "duilib/control.h"
#include "duilib/controls.h"
#include "duilib/menu.h"
#include "duilib/paint_manager.h"
#include "duilib/tray.h"
#include "duilib/types.h"
#include "duilib/window.h"
