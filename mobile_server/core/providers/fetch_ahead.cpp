#include "mobile_server/core/providers/fetch_ahead.h"

#include <algorithm>
#include <cstring>

FetchAhead::FetchAhead(firebird::Statement& query, qint64 count)
    : m_query(query), m_count(count), m_rowBytes(query.row().size()), m_thread([this] { run(); }) {}

FetchAhead::~FetchAhead() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FetchAhead::run() {
    // Rows per batch: as many as fit its bytes, at least one.
    const qsizetype perBatch =
        std::max<qsizetype>(1, kBatchBytes / std::max<qsizetype>(1, m_rowBytes));
    Batch batch;
    qint64 fetched = 0;
    try {
        for (;;) {
            if (batch.bytes.empty()) {
                const std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                if (!m_spare.empty()) {
                    batch = std::move(m_spare.back());
                    m_spare.pop_back();
                }
                batch.bytes.resize(std::size_t(perBatch * m_rowBytes));
                batch.rows = 0;
            }
            if ((m_count >= 0 && fetched >= m_count) || !m_query.fetch())
                break;
            ++fetched;
            std::memcpy(batch.bytes.data() + batch.rows * m_rowBytes, m_query.row().data(),
                        std::size_t(m_rowBytes));
            if (++batch.rows == perBatch && !handOver(batch))
                return;
        }
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        m_error = std::current_exception();
    }
    if (batch.rows > 0 && !handOver(batch))
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
}

bool FetchAhead::handOver(Batch& batch) {
    {
        std::unique_lock lock(m_mutex);
        m_fetched += batch.rows;
        if (m_queue.size() >= kQueuedBatches) {
            m_waitingForRoom = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_stop || m_queue.size() < kQueuedBatches; });
            m_waitingForRoom = false;
        }
        if (m_stop)
            return false;
        m_queue.push_back(std::move(batch));
    }
    m_changed.notify_all();
    batch = Batch{};
    return true;
}

const char* FetchAhead::next() {
    if (m_taken < m_current.rows)
        return m_current.bytes.data() + m_rowBytes * m_taken++;
    {
        std::unique_lock lock(m_mutex);
        if (!m_current.bytes.empty())
            m_spare.push_back(std::move(m_current));
        m_current = Batch{};
        m_taken = 0;
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_done; });
        if (m_queue.empty()) {
            if (m_error)
                std::rethrow_exception(std::exchange(m_error, nullptr));
            return nullptr;
        }
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_changed.notify_all();
    return m_current.bytes.data() + m_rowBytes * m_taken++;
}

FetchAhead::Progress FetchAhead::whenSettled() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waitingForRoom || m_done; });
    return {m_fetched, m_waitingForRoom};
}
