#pragma once

#include "host/shellapplication.h"

#include <QTest>

// Like QTEST_MAIN, with the shell's application object, which the plug-in expects.
#define KPIVRA_SHELL_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        ShellApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
