#pragma once

#include "common/clock.h"
#include "common_gui/dialogs.h"
#include "mobile_server/core/operations_log.h"
#include "mobile_server/core/server_container.h"
#include "mobile_server/gui/server_window.h"

#include <chrono>
#include <functional>
#include <memory>

// The program's start-up and end: the window first, then the server container (which starts
// listening), the message loop, and at the end the server released before the window.
class MobileServerProgram {
public:
    struct Environment {
        QString workingDirectory;
        std::function<QString()> localAddress;
        // Shows a start-up error; the program then ends with exit code 1.
        std::function<void(const QString&)> startupError;
        // A line for standard error; the sessions' threads write theirs through it too.
        std::function<void(const QString&)> warning;
        // Where the window's messages go.
        Dialogs* dialogs = nullptr;
    };

    // A message at start-up closes itself after this long: the machine often runs unattended.
    static constexpr std::chrono::seconds kNoticeLimit{60};

    explicit MobileServerProgram(Environment env);
    ~MobileServerProgram();

    // Creates the window and then the server container; false when the server could not start.
    bool start();
    // Shows the window (with a message over it when no client can log in) and runs the message
    // loop until the window is closed; 1 when start() failed.
    int run();

    TForm1* Form1() { return m_form.get(); }
    TServerContainer1* ServerContainer1() { return m_container.get(); }

    // The start-up error box, also on standard error; headless platforms (offscreen, minimal)
    // have no one to close a box, so there the text goes to standard error only.
    static void showStartupError(const QString& text);
    static void writeWarning(const QString& text);

private:
    // What start-up says about the sessions, before the first connection is taken.
    void announce(const TServerContainer1& container);

    Environment m_env;
    SystemClock m_clock;
    std::unique_ptr<OperationsLog> m_log;
    std::unique_ptr<TForm1> m_form;
    // Declared after the window: released first.
    std::unique_ptr<TServerContainer1> m_container;
};
