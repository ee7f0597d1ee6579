#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

// Work done in a forked child, for tests that change what only a process of
// its own may change: its mount namespace, its user. The steps below run in
// the child, make plain calls and give "" or why they failed.

// Runs `work` in a forked child and gives back what it returned, or why the
// child did not come back whole.
QByteArray InForkedChild(const std::function<QByteArray()>& work);

// A mount namespace of the child's own, whose mounts reach no other process.
QByteArray UnshareMounts();

// In such a namespace: /dev/fuse replaced by a node of `mode`, made on a
// tmpfs mounted on the empty folder `devFolder`.
QByteArray ReplaceDevFuse(const QString& devFolder, mode_t mode);

// Becomes `uid`:`gid`, with no supplementary groups and no capabilities left.
QByteArray BecomeUser(uid_t uid, gid_t gid);

// Gives `path` and everything below it to `uid`:`gid`, links as links.
bool GiveTree(const QString& path, uid_t uid, gid_t gid);

// What a child that ran as `uid` left that it should not have: FUSE mounts
// of views and view folders of the user's in `base`, and processes of the
// child's own (a daemon). "" where nothing is left.
QString LeftBehind(const QString& base, uid_t uid);
