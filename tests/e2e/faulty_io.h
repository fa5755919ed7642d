#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "global/io_handler.h"

namespace zrk::e2e {

// An IOHandler that counts the calls of each operation and fails one chosen call: the fault
// injector of the installer's file-system steps. Safe for steps that work on several threads
// (the n-th call is then the n-th to arrive).
class FaultyIO {
 public:
  struct Fault {
    std::string operation;  // the IOHandler member's name, e.g. "CopyN"
    int call = 1;           // which call of it fails, from 1
    base::Error error;
  };

  // `io` with every operation routed through the counter.
  global::IOHandler wrap(global::IOHandler io) {
    route(io.Chmod, "Chmod");
    route(io.Copy, "Copy");
    route(io.CopyAll, "CopyAll");
    route(io.CopyDir, "CopyDir");
    route(io.CopyFile, "CopyFile");
    route(io.Create, "Create");
    route(io.Glob, "Glob");
    route(io.MkdirAll, "MkdirAll");
    route(io.Open, "Open");
    route(io.OpenFile, "OpenFile");
    route(io.ReadAll, "ReadAll");
    route(io.ReadDir, "ReadDir");
    route(io.ReadFile, "ReadFile");
    route(io.Remove, "Remove");
    route(io.RemoveAll, "RemoveAll");
    route(io.Rename, "Rename");
    route(io.Stat, "Stat");
    route(io.WriteFile, "WriteFile");
    route(io.MkdirTemp, "MkdirTemp");
    route(io.CopyN, "CopyN");
    route(io.MinisignVerify, "MinisignVerify");
    route(io.OpenVerified, "OpenVerified");
    return io;
  }

  // Calls per operation since the last reset.
  std::map<std::string, int> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether the chosen fault was reached in this run.
  bool injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
  }

  void reset(std::optional<Fault> fault = std::nullopt) {
    std::lock_guard lock(mutex_);
    calls_.clear();
    fault_ = std::move(fault);
    injected_ = false;
  }

 private:
  bool hit(const std::string& name) {
    std::lock_guard lock(mutex_);
    int n = ++calls_[name];
    if (!fault_ || fault_->operation != name || fault_->call != n) return false;
    injected_ = true;
    return true;
  }

  template <class R, class... A>
  void route(std::function<R(A...)>& operation, const std::string& name) {
    if (!operation) return;
    operation = [this, inner = operation, name](A... args) -> R {
      if (hit(name)) return base::fail(error());
      return inner(std::forward<A>(args)...);
    };
  }

  base::Error error() const {
    std::lock_guard lock(mutex_);
    return fault_->error;
  }

  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
  std::optional<Fault> fault_;
  bool injected_ = false;
};

}  // namespace zrk::e2e
