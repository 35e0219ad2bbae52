#pragma once

#include "common/clock.h"

// A clock that stands still until the test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t = QDateTime(QDate(2026, 12, 13), QTime(9, 49, 30)))
        : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void setTime(int h, int m, int s) { m_now.setTime(QTime(h, m, s)); }

private:
    QDateTime m_now;
};
