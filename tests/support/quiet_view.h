#pragma once

#include "backup_service/core/service_view.h"

// A window nobody looks at: every report is dropped, the machine is online and every question
// is answered No. Tests and benches override what they record.
class QuietView : public ServiceView {
public:
    void addStatusText(const QString&) override {}
    void writeLog(const QString&) override {}
    void letEventsThrough() override {}
    void gate() override {}
    void reportFailure(const QString&) override {}
    QString firstTime() const override { return {}; }
    QString secondTime() const override { return {}; }
    void setScheduleEnabled(bool) override {}
    bool isOnline() const override { return true; }
    bool retryLogin() override { return false; }
    bool continueWithoutStartFolder() override { return false; }
    void keyboardInteractivePassword(QString&) override {}
    void showProgress(const QString&, quint64, quint64) override {}
};
