/*
 * Runs each job on a thread while keeping m_keepIdle threads waiting. run() queues a job and
 * starts a thread when queued jobs outnumber idle threads. work() takes jobs under m_mutex, and a
 * thread that finds enough idle threads after its job records its id in m_finished and returns.
 * Finished threads are joined by the next run() or by the destructor.
 */
#include "mobile_server/core/worker_pool.h"

WorkerPool::WorkerPool(int keepIdle) : m_keepIdle(keepIdle) {
    // The lock is held because the threads being started update m_idle at once.
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < keepIdle; ++i)
        startThread();
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // No thread starts any more, so the map is stable once stopping is seen.
    for (auto& [id, thread] : m_threads)
        thread.join();
}

void WorkerPool::startThread() {
    std::thread thread(&WorkerPool::work, this);
    const std::thread::id id = thread.get_id();
    m_threads.emplace(id, std::move(thread));
}

void WorkerPool::run(Job job) {
    {
        std::lock_guard lock(m_mutex);
        joinFinished();
        m_jobs.push_back(std::move(job));
        // Waiting threads that were woken but have not taken their job yet still count as idle.
        if (m_jobs.size() > size_t(m_idle))
            startThread();
    }
    m_wake.notify_one();
}

void WorkerPool::joinFinished() {
    for (const std::thread::id id : m_finished) {
        const auto it = m_threads.find(id);
        it->second.join();
        m_threads.erase(it);
    }
    m_finished.clear();
}

void WorkerPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // Stopping with an empty queue ends the thread; while jobs remain queued, they still run
        // first.
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
        // While stopping, a thread keeps taking queued jobs instead of leaving.
        if (!m_stopping && m_idle >= m_keepIdle) {
            m_finished.push_back(std::this_thread::get_id());
            return;
        }
    }
}

int WorkerPool::threadCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_threads.size() - m_finished.size());
}

int WorkerPool::idleCount() const {
    std::lock_guard lock(m_mutex);
    return m_idle;
}
