#include "http_utils/connection_pool.h"

#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "http_utils/curl_exchange.h"

namespace vantor::http_utils::curl {

namespace {

// Requests of one source at once rarely exceed a few; sources in use at once rarely
// exceed a handful. The least recently used source goes first, its connections closed.
constexpr std::size_t kIdleCachesPerSource = 4;
constexpr std::size_t kSources = 16;

struct SourceCaches {
  std::string source;
  std::vector<CURLSH*> idle;
};

class Pool {
 public:
  CURLSH* take(const std::string& source) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        if (it->source != source) continue;
        sources_.splice(sources_.begin(), sources_, it);  // most recently used first
        if (!it->idle.empty()) {
          CURLSH* share = it->idle.back();
          it->idle.pop_back();
          return share;
        }
        break;
      }
    }
    return make_share();
  }

  void give_back(const std::string& source, CURLSH* share) {
    std::vector<CURLSH*> closing;
    {
      std::lock_guard lock(mutex_);
      auto it = sources_.begin();
      while (it != sources_.end() && it->source != source) ++it;
      if (it == sources_.end()) {
        sources_.push_front(SourceCaches{source, {}});
        it = sources_.begin();
      }
      if (it->idle.size() < kIdleCachesPerSource) {
        it->idle.push_back(share);
      } else {
        closing.push_back(share);
      }
      while (sources_.size() > kSources) {
        for (CURLSH* old : sources_.back().idle) closing.push_back(old);
        sources_.pop_back();
      }
    }
    // Closing connections may wait on the network (a TLS close); never under the lock.
    for (CURLSH* old : closing) curl_share_cleanup(old);
  }

 private:
  // A cache for connections, with the name lookups and TLS sessions that go with them.
  // Only one transfer uses it at a time, so it needs no lock of its own.
  static CURLSH* make_share() {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
  }

  std::mutex mutex_;
  std::list<SourceCaches> sources_;
};

// Kept until exit: connections still open then are closed by the operating system.
Pool& pool() {
  static Pool* shared = new Pool();
  return *shared;
}

}  // namespace

ConnectionLease::ConnectionLease(std::string source, CURL* easy) : source_(std::move(source)), easy_(easy) {
  ensure_global_init();
  share_ = pool().take(source_);
  if (share_ && curl_easy_setopt(easy_, CURLOPT_SHARE, share_) != CURLE_OK) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

ConnectionLease::~ConnectionLease() {
  if (!share_) return;
  // The finished transfer has put its connection into the cache (or closed it); the
  // handle lets go of the cache before another transfer may take it.
  curl_easy_setopt(easy_, CURLOPT_SHARE, nullptr);
  pool().give_back(source_, share_);
}

}  // namespace vantor::http_utils::curl
