#pragma once

// The kinds of browser the shell's factory creates.
enum class ShellBrowserType : int {
    Custom = 2,    // a Qt WebKit browser
    CustomOsr = 3, // an off-screen rendered browser
};
