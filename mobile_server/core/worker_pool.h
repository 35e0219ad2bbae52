#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The transport's threads. Each job (one client connection) runs on one thread from start to end.
// keepIdle threads are started at once and kept waiting for work; a job that finds none idle gets
// a new thread, without an upper limit; a thread that finishes its job when keepIdle others are
// already waiting ends.
class WorkerPool {
public:
    using Job = std::function<void()>;

    explicit WorkerPool(int keepIdle);
    // Runs the jobs still queued and waits for every job: the owner makes them end first.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void run(Job job);

    int threadCount() const;
    int idleCount() const;

private:
    void startThread();
    void work();
    void joinFinished();

    const int m_keepIdle;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_idle = 0;
    bool m_stopping = false;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};
