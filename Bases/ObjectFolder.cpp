#include "Bases/ObjectFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Vorn {

const char* const RuntimeFoldersRoot = "/run/user";
const char* const SharedMemoryRoot = "/dev/shm";

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Empty when the open folder `fd` is the user's alone; otherwise why not.
std::string WhyNotPrivate(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0) return path + ": " + ErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != geteuid()) {
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
               std::to_string(geteuid());
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " is open to other users (mode " + mode + ")";
    }
    return std::string();
}

int OpenFolder(int at, const char* name) {
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int OpenObjectFolder(const std::string& runtimeRoot, const std::string& sharedRoot,
                     std::string* path, std::string* refusal) {
    const std::string user = std::to_string(geteuid());
    const std::string runtimePath = runtimeRoot + "/" + user;
    std::string basePath = runtimePath;
    std::string leaf = "vorn";
    int base = OpenFolder(AT_FDCWD, runtimePath.c_str());
    if (base >= 0) {
        *refusal = WhyNotPrivate(base, runtimePath);
        if (!refusal->empty()) {
            close(base);
            return -1;
        }
    } else if (errno == ENOENT) {
        basePath = sharedRoot;
        leaf = "vorn." + user;
        base = open(sharedRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) {
            *refusal = sharedRoot + ": " + ErrorText(errno);
            return -1;
        }
    } else {
        *refusal = runtimePath + ": " + ErrorText(errno);
        return -1;
    }
    *path = basePath + "/" + leaf;
    // A folder made here is ours from the start: nobody else may rename or remove it, neither in
    // the user's runtime folder nor in a sticky shared one.
    const bool made = mkdirat(base, leaf.c_str(), 0700) == 0;
    const int fd = OpenFolder(base, leaf.c_str());
    const int error = errno;
    if (fd < 0) {
        *refusal = *path + ": " + ErrorText(error);
        struct stat st;
        if ((error == ENOTDIR || error == ELOOP) &&
            fstatat(base, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *refusal = *path + " is not a folder but a " +
                       (S_ISLNK(st.st_mode) ? "symbolic link" : "file") + " of user " +
                       std::to_string(st.st_uid);
        }
        close(base);
        return -1;
    }
    close(base);
    // The umask may have filtered the mode on creation, never widened it; this makes sure.
    if (made) fchmod(fd, 0700);
    *refusal = WhyNotPrivate(fd, *path);
    if (!refusal->empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace Vorn
