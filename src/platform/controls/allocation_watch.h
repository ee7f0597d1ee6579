#pragma once

#include <QtGlobal>

// Notes, while it lives, whether Qt's picture readers refused to allocate a
// picture beyond the allocation limit. Qt says so only in a warning; the
// read itself fails as if the bytes were broken. Other messages pass on to
// the handler that was there before.
class AllocationWatch {
  public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    bool refused() const;

  private:
    QtMessageHandler previous_;
};
