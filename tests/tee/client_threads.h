// Several normal-world clients at once: each thread opens its own session on
// a TA and sends requests until a deadline passes, checking every answer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tee/tee_client_api.h"

namespace tee_test {

// One request of client `client`, its `n`th: sends it on `session` and
// returns an empty string when the answer is the one the request asks for,
// otherwise what was wrong.
using ClientRequest = std::function<std::string(int client, uint64_t n, TEEC_Session* session)>;

struct ClientRun {
  uint64_t requests = 0;  // over all clients
  std::vector<std::string> faults;  // the first few wrong answers
};

// Runs `clients` threads for about `duration`, each at least `min_requests`
// requests (so that they overlap even on a slow or loaded machine). Every
// `reopen_every` requests a client closes its session and opens a new one,
// so that opens and closes meet commands of the others.
inline ClientRun RunClients(TEEC_Context* ctx, const TEEC_UUID& uuid, int clients,
                            std::chrono::milliseconds duration, uint64_t min_requests,
                            uint64_t reopen_every, const ClientRequest& request) {
  std::atomic<uint64_t> total{0};
  std::atomic<int> fault_count{0};
  std::vector<std::vector<std::string>> faults(clients);
  std::atomic<int> ready{0};
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ++ready;
      while (ready.load() < clients) std::this_thread::yield();
      TEEC_Session session;
      auto open = [&] {
        TEEC_Result r =
            TEEC_OpenSession(ctx, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr);
        if (r != TEEC_SUCCESS) faults[c].push_back("open failed: " + std::to_string(r));
        return r == TEEC_SUCCESS;
      };
      if (!open()) return;
      uint64_t n = 0;
      for (; n < min_requests || std::chrono::steady_clock::now() < deadline; ++n) {
        if (n > 0 && n % reopen_every == 0) {
          TEEC_CloseSession(&session);
          if (!open()) return;
        }
        std::string fault = request(c, n, &session);
        if (!fault.empty() && fault_count.fetch_add(1) < 8) {
          faults[c].push_back("client " + std::to_string(c) + " request " + std::to_string(n) +
                              ": " + fault);
        }
      }
      TEEC_CloseSession(&session);
      total += n;
    });
  }
  for (auto& t : threads) t.join();
  ClientRun run;
  run.requests = total.load();
  for (auto& f : faults) run.faults.insert(run.faults.end(), f.begin(), f.end());
  if (fault_count.load() > 8) run.faults.push_back("... and more");
  return run;
}

}  // namespace tee_test
