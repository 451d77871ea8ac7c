// The early socket: opened while the gateway starts, holding its challenge until the handshake
// takes it, opened again when the gateway drops it.
#include "gateway/gateway_early_socket.hpp"

#include "gateway/gateway_early_link.hpp"
#include "common/crash_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace pelmar::gateway {

namespace net = boost::asio;

namespace detail {

// Setting opening_ makes take() wait; the returned link also identifies this attempt when settle()
// is called.
std::shared_ptr<Link> EarlyLink::begin(std::size_t capacity) {
  if (link_) link_->finish();
  link_ = std::make_shared<Link>(executor_, capacity);
  challenge_.reset();
  opening_ = true;
  return link_;
}

// An empty challenge means the opening failed: the link is finished and stays unusable until
// begin() replaces it.
void EarlyLink::settle(const std::shared_ptr<Link>& link, std::optional<Incoming> challenge) {
  if (link != link_) return;  // replaced meanwhile
  challenge_ = std::move(challenge);
  if (!challenge_) link_->finish();
  opening_ = false;
  // Ends the wait in take(), whose loop then finds opening_ false and goes on to check the result.
  settled_.cancel();
}

net::awaitable<std::optional<EarlyLink::Taken>> EarlyLink::take(Clock::time_point deadline) {
  while (opening_) {
    if (Clock::now() >= deadline) {
      // Clearing link_ here also makes the abandoned opening's later settle() a no-op, because its
      // link no longer matches.
      close();
      co_return std::nullopt;
    }
    settled_.expires_at(deadline);
    co_await settled_.async_wait(kAwait);
  }
  if (!usable()) co_return std::nullopt;
  link_->discard_waiting();
  // Leaves link_ null, so a later close() or begin() cannot finish a socket the handshake now
  // owns.
  Taken taken{std::exchange(link_, nullptr), std::move(*challenge_)};
  challenge_.reset();
  co_return taken;
}

void EarlyLink::close() {
  if (link_) link_->finish();
  link_.reset();
  challenge_.reset();
  opening_ = false;
}

namespace {

// An early socket's opening: a failure leaves nothing to take, and the handshake opens its own.
net::awaitable<void> open_early(std::shared_ptr<EarlyLink> early, std::shared_ptr<Link> link, std::string url,
                                std::chrono::milliseconds open_limit, std::chrono::milliseconds challenge_limit) {
  std::optional<Incoming> challenge;
  if (co_await open_link(*link, url, open_limit)) {
    auto first = co_await next_handshake_message(*link, challenge_limit, kChallengeTexts);
    if (first) challenge = std::move(*first);
  }
  // Reached after a failed opening or a missing challenge too, so that a waiting take() need not
  // sit out its deadline.
  early->settle(link, std::move(challenge));
}

}  // namespace
}  // namespace detail

// The first call creates the shared state and later calls reuse it. Options are copied into the
// posted work, which runs after this returns.
void EarlySocket::open(const GatewayClient& client, const std::string& url) {
  if (!link_) link_ = std::make_shared<detail::EarlyLink>(client.runtime().executor());
  const auto& options = client.options();
  net::post(link_->executor(), [early = link_, url, capacity = options.frame_queue_capacity,
                                open_limit = options.open_timeout, challenge_limit = options.challenge_timeout] {
    // Checked inside the posted work, where the link's state is changed, so two quick calls start
    // just one opening.
    if (early->opening() || early->usable()) return;
    auto link = early->begin(capacity);
    net::co_spawn(early->executor(), detail::open_early(early, std::move(link), url, open_limit, challenge_limit),
                  record_failure_and_end_task);
  });
}

EarlySocket::~EarlySocket() {
  // The captured pointer keeps the shared state alive until the posted close has run.
  if (link_) net::post(link_->executor(), [early = link_] { early->close(); });
}

}  // namespace pelmar::gateway
