#pragma once

#include "backup_service/core/service_view.h"
#include "common/clock.h"

#include <QString>

// What a step of a run works with: the window's view, the clock of its status lines and the
// store's folder.
struct RunContext {
    ServiceView& view;
    const Clock& clock;
    QString workingDirectory;

    // A status line: the timestamp text followed by a message that begins with " - ".
    void status(const QString& message) const {
        view.addStatusText(localeformat::timestampText(clock.now()) + message);
    }
};
