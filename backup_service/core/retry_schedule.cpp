#include "backup_service/core/retry_schedule.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

int nominalSeconds(int attempt) {
    static constexpr int kSteps[] = {5, 30, 120};
    return kSteps[std::clamp(attempt, 1, 3) - 1];
}

// The first retry keeps a few seconds for a line that just dropped; the later ones have room.
int spreadSeconds(int attempt) {
    return attempt <= 1 ? 2 : 15;
}

} // namespace

RetrySchedule::RetrySchedule(Draw draw) : m_draw(std::move(draw)) {
    if (!m_draw)
        m_draw = [] { return QRandomGenerator::global()->generateDouble(); };
}

std::chrono::seconds RetrySchedule::delay(int attempt) {
    const int previous = attempt <= 1 ? 0 : m_offset;
    m_offset = offset(attempt, m_draw());
    return std::chrono::seconds(nominalSeconds(attempt) + m_offset - previous);
}

int RetrySchedule::offset(int attempt, double drawn) {
    const int spread = spreadSeconds(attempt);
    // A draw outside [0, 1) (NaN included) counts as the nearest end.
    const double share = drawn >= 0 ? std::min(drawn, 1.0) : 0.0;
    const int step = std::min(int(std::floor(share * (2 * spread + 1))), 2 * spread);
    return step - spread;
}
