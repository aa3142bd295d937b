#pragma once
// Room for CGI request bodies in the temporary directory. A body is refused
// before it is read when storing it would leave the directory's file system
// with less free space than a reserve; bodies still being stored count
// against the free space, so bodies arriving together cannot fill the disk
// between them either.
#include <cstdint>
#include <string>

// The reserve of a file system of that size: 5 % of it, at most 1 GiB.
uint64_t FreeSpaceReserve(uint64_t totalBytes);

class BodySpace {
public:
    BodySpace() = default;
    ~BodySpace() { Release(); }
    BodySpace(const BodySpace&) = delete;
    BodySpace& operator=(const BodySpace&) = delete;

    // Holds room for bytes in directory's file system; false when they do
    // not fit above the reserve. Where the free space cannot be learnt the
    // body is let through: creating its file then decides.
    bool Reserve(const std::string& directory, uint64_t bytes);
    // The body is stored (or given up): its bytes are on the disk now, or
    // never will be.
    void Release();

    // What the refusal said: the free space seen and the reserve.
    uint64_t availableBytes = 0;
    uint64_t reserveBytes = 0;

private:
    uint64_t held = 0;
};
