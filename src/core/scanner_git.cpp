// SPDX-License-Identifier: MIT
// The git phase of the scan: the states of many projects read at once.
#include "core/gitinfo.h"
#include "core/scanner_p.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace ferrowick::core::scanner_detail {

namespace {

constexpr int MIN_GIT_THREADS = 2;
constexpr int MAX_GIT_THREADS = 8;

// The calling thread hands out one folder at a time, and only to a thread that is free, so that
// the caller hears of each folder in order and when its read begins. A git that hangs holds only
// the thread that waits for it.
class _GitPool {
public:
    _GitPool(const QStringList& folders, std::vector<GitStatus>& states, int threads)
        : m_folders(folders)
        , m_states(states)
    {
        for (int i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads than asked for still do the work.
                break;
            }
        }
    }

    ~_GitPool()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_work_ready.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    _GitPool(const _GitPool&) = delete;
    _GitPool& operator=(const _GitPool&) = delete;

    bool running() const { return !m_threads.empty(); }

    void wait_for_free_thread()
    {
        std::unique_lock lock(m_mutex);
        m_thread_free.wait(lock, [this] { return m_free > 0; });
    }

    // Only after wait_for_free_thread: the folder starts at once.
    void hand_out(std::size_t index)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(index);
            --m_free;
        }
        m_work_ready.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_free;
            m_thread_free.notify_one();
            m_work_ready.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            const std::size_t index = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            // Each thread writes only the states it was handed; the join publishes them.
            m_states[index] = status(m_folders.at(static_cast<qsizetype>(index)));
            lock.lock();
        }
    }

    const QStringList& m_folders;
    std::vector<GitStatus>& m_states;
    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_thread_free;
    std::deque<std::size_t> m_queue;
    int m_free = 0;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

} // namespace

int _git_threads()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, MIN_GIT_THREADS, MAX_GIT_THREADS);
}

std::vector<GitStatus> _git_states(
    const QStringList& folders, int threads, const std::function<void(std::size_t)>& starting)
{
    const std::size_t count = static_cast<std::size_t>(folders.size());
    std::vector<GitStatus> states(count);
    {
        std::optional<_GitPool> pool;
        if (const int wanted = static_cast<int>(std::min<qsizetype>(threads, folders.size())); wanted > 1)
            pool.emplace(folders, states, wanted);
        const bool pooled = pool && pool->running();
        for (std::size_t i = 0; i < count; ++i) {
            if (pooled)
                pool->wait_for_free_thread();
            if (starting)
                starting(i);
            if (pooled)
                pool->hand_out(i);
            else
                states[i] = status(folders.at(static_cast<qsizetype>(i)));
        }
        // The pool's end waits for the last reads.
    }
    return states;
}

} // namespace ferrowick::core::scanner_detail
