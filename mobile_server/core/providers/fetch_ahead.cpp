#include "mobile_server/core/providers/fetch_ahead.h"

#include <algorithm>
#include <cstring>

FetchAhead::FetchAhead(firebird::Statement& query, qint64 count, firebird::Attachment& db,
                       firebird::Transaction& transaction)
    : m_query(query), m_count(count), m_db(db), m_transaction(transaction),
      m_rowBytes(query.row().size()) {
    const std::vector<firebird::Column>& columns = query.columns();
    m_blobSlot.assign(columns.size(), -1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].type.sqlType == SQL_BLOB) {
            m_blobSlot[i] = int(m_blobColumns.size());
            m_blobColumns.push_back(i);
        }
    }
    m_thread = std::thread([this] { run(); });
}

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
                batch.blobs.clear();
                batch.blobBytes = 0;
            }
            if ((m_count >= 0 && fetched >= m_count) || !m_query.fetch())
                break;
            // A row whose BLOB cannot be read is not handed over: the error comes after the
            // rows before it.
            for (const std::size_t column : m_blobColumns) {
                const firebird::Value v = m_query.value(m_query.row().data(), column);
                const auto* blob = std::get_if<firebird::BlobId>(&v);
                QByteArray content = blob ? m_db.readBlob(m_transaction, blob->id) : QByteArray();
                batch.blobBytes += content.size();
                batch.blobs.push_back(std::move(content));
            }
            ++fetched;
            std::memcpy(batch.bytes.data() + batch.rows * m_rowBytes, m_query.row().data(),
                        std::size_t(m_rowBytes));
            // Long BLOBs end a batch early, so the queue holds a few batches' bytes, not rows.
            if ((++batch.rows == perBatch || batch.blobBytes >= kBatchBytes) && !handOver(batch))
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

QByteArray FetchAhead::content(std::size_t column, const firebird::BlobId&) {
    const std::size_t perRow = m_blobColumns.size();
    return m_current.blobs.at(std::size_t(m_taken - 1) * perRow +
                              std::size_t(m_blobSlot.at(column)));
}

FetchAhead::Progress FetchAhead::whenSettled() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waitingForRoom || m_done; });
    return {m_fetched, m_waitingForRoom};
}
