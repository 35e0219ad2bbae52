#pragma once

#include "common/firebird_client.h"
#include "mobile_server/core/providers/json_values.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The rows of an open cursor fetched on a thread of its own, ahead of the caller who turns them
// into JSON: the client library's fetch and the formatting run side by side. Rows go over as
// copies of the statement's row buffer, with the contents of their BLOBs, in batches through a
// queue of a few batches, so a caller that stops taking rows (its client does not read) holds
// the fetch back after a few batches.
//
// The statement and the attachment belong to the fetching thread until the object is destroyed,
// which stops the fetch and waits for it; only value(row, i) and columns() may be called
// meanwhile. The BLOBs are read there too: the client library mixes up a BLOB read on one thread
// with a fetch under way on another (a BLOB came back empty when the fetch failed meanwhile).
class FetchAhead final : public jsonvalues::BlobSource {
public:
    static constexpr qsizetype kBatchBytes = 32 * 1024;
    static constexpr std::size_t kQueuedBatches = 4;

    // At most `count` rows (-1: all); BLOBs are read in `transaction`.
    FetchAhead(firebird::Statement& query, qint64 count, firebird::Attachment& db,
               firebird::Transaction& transaction);
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // The next row's bytes, valid until the next call; null after the last row. The fetch's
    // error is raised here once the rows fetched before it have been taken.
    const char* next();
    // The content of a BLOB of the row next() gave last.
    QByteArray content(std::size_t column, const firebird::BlobId& blob) override;

    // Where the fetch stands once it waits for room in the queue or has ended, whichever comes
    // first: what shows that it is held back.
    struct Progress {
        qint64 fetched = 0;
        bool waitingForRoom = false;
    };
    Progress whenSettled();

private:
    struct Batch {
        std::vector<char> bytes;
        qsizetype rows = 0;
        // Per row, a content for each BLOB column (empty when NULL).
        std::vector<QByteArray> blobs;
        qsizetype blobBytes = 0;
    };

    void run();
    // Hands a filled batch over, waiting while the queue is full; false once stopped.
    bool handOver(Batch& batch);

    firebird::Statement& m_query;
    const qint64 m_count;
    firebird::Attachment& m_db;
    firebird::Transaction& m_transaction;
    const qsizetype m_rowBytes;
    // The BLOB columns, and where each column's content stands among a row's (-1: no BLOB).
    std::vector<std::size_t> m_blobColumns;
    std::vector<int> m_blobSlot;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    // Emptied batches, for the fetch to fill again.
    std::vector<Batch> m_spare;
    bool m_done = false;
    bool m_stop = false;
    bool m_waitingForRoom = false;
    qint64 m_fetched = 0;
    std::exception_ptr m_error;

    // The caller's batch and its next row.
    Batch m_current;
    qsizetype m_taken = 0;

    std::thread m_thread;
};
