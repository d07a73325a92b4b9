/*
 * Defines main() for a test program, with either the application Qt Test picks for the build or a
 * plain QCoreApplication. The test runs inside a helper function whose return destroys its locals,
 * and only the exit code goes on to quenlo::endProgram.
 */
#pragma once
// QTEST_MAIN and QTEST_GUILESS_MAIN, ending like the terminal does (app/programend.h): the test
// object and the application are gone before the process ends, so their clean-up still runs.

#include "app/programend.h"

#include <QtTest/QtTest>

// The variadic part is pasted in as the statements that construct the application, ahead of the
// test object. Locals die in reverse order, so the test object's destructor still has an
// application.
#define QUENLO_TEST_MAIN_WRAPPER(TestObject, ...)                                        \
    static int quenloRunTests(int argc, char *argv[])                                     \
    {                                                                                      \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                \
        __VA_ARGS__                                                                        \
        TestObject tc;                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                         \
        return QTest::qExec(&tc, argc, argv);                                              \
    }                                                                                      \
    int main(int argc, char *argv[])                                                       \
    {                                                                                      \
        return quenlo::endProgram(quenloRunTests(argc, argv));                             \
    }

#define QUENLO_TEST_MAIN(TestObject) QUENLO_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define QUENLO_TEST_GUILESS_MAIN(TestObject) \
    QUENLO_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
