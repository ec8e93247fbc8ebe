// SPDX-License-Identifier: MIT
// The git phase of the scan: the states of many projects read at once.
#include "core/project/gitinfo.h"
#include "core/project/scanner_p.h"

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

namespace ferrowick::core::scanner_detail {

namespace {

constexpr int MIN_GIT_THREADS = 2;
constexpr int MAX_GIT_THREADS = 32;

// The calling thread hands out one folder at a time, and only to a thread that is free, so that
// the caller hears of each folder in order and when its read begins; the ends of reads come
// back to it as well. A git that hangs holds only the thread that waits for it.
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

    // Waits until a thread is free (or, with `all`, until every handed-out read has ended) and
    // returns the reads that ended meanwhile.
    std::vector<std::size_t> wait(bool all)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_ended.empty() || (all ? m_busy == 0 : m_free > 0); });
        std::vector<std::size_t> ended(m_ended.begin(), m_ended.end());
        m_ended.clear();
        return ended;
    }

    bool has_free_thread()
    {
        const std::lock_guard lock(m_mutex);
        return m_free > 0;
    }

    bool idle()
    {
        const std::lock_guard lock(m_mutex);
        return m_busy == 0 && m_ended.empty();
    }

    // Only when a thread is free: the folder starts at once.
    void hand_out(std::size_t index)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(index);
            --m_free;
            ++m_busy;
        }
        m_work_ready.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_free;
            m_changed.notify_one();
            m_work_ready.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            const std::size_t index = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            // Each thread writes only the states it was handed; the mutex publishes them.
            m_states[index] = read_status(m_folders.at(static_cast<qsizetype>(index)));
            lock.lock();
            m_ended.push_back(index);
            --m_busy;
        }
    }

    const QStringList& m_folders;
    std::vector<GitStatus>& m_states;
    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_changed;
    std::deque<std::size_t> m_queue;
    std::deque<std::size_t> m_ended;
    int m_free = 0;
    int m_busy = 0;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

} // namespace

int _git_threads()
{
    // git status mostly waits on the file system: twice the cores keeps them busy.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(2 * cores, MIN_GIT_THREADS, MAX_GIT_THREADS);
}

std::vector<GitStatus> _git_states(const QStringList& folders, int threads,
    const std::function<void(std::size_t)>& starting, const std::function<void(std::size_t, const GitStatus&)>& ended)
{
    const std::size_t count = static_cast<std::size_t>(folders.size());
    std::vector<GitStatus> states(count);
    // Only folders that lie in a working tree start git; the others are answered here.
    std::vector<bool> candidate(count, false);
    qsizetype candidates = 0;
    {
        GitLookup lookup;
        for (std::size_t i = 0; i < count; ++i) {
            const QString& folder = folders.at(static_cast<qsizetype>(i));
            if (folder.isEmpty() || !QFileInfo(folder).isDir())
                states[i].error = u"papka mavjud emas"_s;
            else if (lookup.may_be_repo(folder))
                candidate[i] = true;
            candidates += candidate[i] ? 1 : 0;
        }
    }
    const auto report = [&](std::size_t index) {
        if (ended)
            ended(index, states[index]);
    };

    std::optional<_GitPool> pool;
    if (const int wanted = static_cast<int>(std::min<qsizetype>(threads, candidates)); wanted > 1)
        pool.emplace(folders, states, wanted);
    const bool pooled = pool && pool->running();
    for (std::size_t i = 0; i < count; ++i) {
        if (pooled && candidate[i]) {
            while (!pool->has_free_thread()) {
                for (const std::size_t done : pool->wait(false))
                    report(done);
            }
        }
        if (starting)
            starting(i);
        if (!candidate[i])
            report(i);
        else if (pooled)
            pool->hand_out(i);
        else {
            states[i] = read_status(folders.at(static_cast<qsizetype>(i)));
            report(i);
        }
    }
    if (pooled) {
        while (!pool->idle()) {
            for (const std::size_t done : pool->wait(true))
                report(done);
        }
    }
    return states;
}

} // namespace ferrowick::core::scanner_detail
