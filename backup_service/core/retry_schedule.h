#pragma once

#include <chrono>
#include <functional>

// The waits before an upload's retries: nominally 5 s, 30 s, then 120 s each, 155 s in all for
// the default three tries. Stores a busy server refused at the same moment would all come back at
// the same second and be refused together again, so each retry lands a drawn number of whole
// seconds off its nominal time: up to 2 s for the first, up to 15 s for the later ones. Each wait
// takes back the previous retry's offset, so the offsets do not add up: three retries wait
// 155 s ± 15 s in all.
class RetrySchedule {
public:
    // A number drawn uniformly from [0, 1) for each retry.
    using Draw = std::function<double()>;

    // Without a draw of its own the schedule draws from the system's generator.
    explicit RetrySchedule(Draw draw = {});

    // The wait before the given retry (1 = the first); asked for 1, 2, 3... in turn.
    std::chrono::seconds delay(int attempt);

    // Seconds between the given retry and its nominal time for a drawn number (0.5: none).
    static int offset(int attempt, double drawn);

private:
    Draw m_draw;
    int m_offset = 0;
};
