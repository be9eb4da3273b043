#pragma once

// The commands of the shell's control channel (kpivra-shell --control, kpivra-hostctl).
namespace controlcommands {

inline constexpr char usage[] =
    "  tab next|previous|INDEX       make another tab current (event.kpivra.tabchange)\n"
    "  hide-main | show-main         hide or show the main window (event.kpivra.mainwindowhide)\n"
    "  window-state N                set the main window's state flags: 0 normal, 1 minimised\n"
    "                                (also event.kpivra.mainwindowhide), 2 maximised, 4 full screen\n"
    "                                (event.kpivra.windowstatechange)\n"
    "  move X Y | resize W H         move the main window's frame to X, Y or resize what is inside\n"
    "                                it to W x H, in device pixels: pages read them divided by the\n"
    "                                scale factor (event.kpivra.geometrychange)\n"
    "  switch NAME on|off [TYPE]     set a remote switch (event.kpivra.switchstatechange)\n"
    "  recommend TEXT                send a recommendation action (event.kpivra.notifygeneralrecommendactionmsg)\n"
    "  mouse-leave                   the mouse leaves every pop-up (event.kpivra.notifymouseleave)\n"
    "  message TEXT...               send messages as the growth service does (event.kpivra.msgarrive)\n"
    "  cfx FILE                      load configuration-centre data (event.kpivra.cfxconfigurationchange)\n"
    "  modal open|close              open or close a modal window of the shell (event.kpivra.modalstatechange)\n"
    "  login-bar close|sign-in       press a button of the sign-in prompt bar (event.kpivra.loginbarclosereason)\n"
    "  quit                          end the shell as when its window is closed\n";

} // namespace controlcommands
