#include "python/map_lock.hpp"

#include <pthread.h>

#include <memory>

namespace vantorel::python {
// The live map locks, for the fork handlers. Constant-initialised and trivially destructible: maps
// may be released while the process exits.
class MapLockRegistry {
public:
    static void add(MapLock& lock) {
        std::lock_guard registered(mutex_);
        lock.next_ = head_;
        if (head_ != nullptr) {
            head_->previous_ = &lock;
        }
        head_ = &lock;
    }

    static void remove(MapLock& lock) {
        std::lock_guard registered(mutex_);
        (lock.previous_ != nullptr ? lock.previous_->next_ : head_) = lock.next_;
        if (lock.next_ != nullptr) {
            lock.next_->previous_ = lock.previous_;
        }
    }

    static void before_fork() {
        pause_native_work_for_fork();
        mutex_.lock();
    }

    static void after_fork_in_parent() {
        mutex_.unlock();
        resume_native_work_after_fork(false);
    }

    static void after_fork_in_child() {
        for (MapLock* lock = head_; lock != nullptr; lock = lock->next_) {
            lock->reset_in_child();
        }
        mutex_.unlock();
        resume_native_work_after_fork(true);
    }

private:
    static std::mutex mutex_;
    static MapLock* head_;
};

constinit std::mutex MapLockRegistry::mutex_;
constinit MapLock* MapLockRegistry::head_ = nullptr;

MapLock::MapLock() { MapLockRegistry::add(*this); }

MapLock::~MapLock() { MapLockRegistry::remove(*this); }

void MapLock::reset_in_child() noexcept {
    // The forking thread, the child's only one, keeps what it holds itself: it unlocks that on its way.
    if (held_by_this_thread()) {
        return;
    }
    std::destroy_at(&mutex_);
    std::construct_at(&mutex_);
    owner_.store(std::thread::id());
}

void install_exit_and_fork_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        Py_AtExit(wait_for_native_work_at_exit);
        pthread_atfork(MapLockRegistry::before_fork, MapLockRegistry::after_fork_in_parent,
                       MapLockRegistry::after_fork_in_child);
    });
}

}  // namespace vantorel::python
