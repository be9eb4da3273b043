#pragma once

#include "platform/ipcerror.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// A named block of memory shared by every process of this user that opens the same name.
// Access control is the caller's (a NamedMutex beside it); this class only maps the bytes.
class SharedMemorySegment
{
public:
    explicit SharedMemorySegment(const QString &name);
    ~SharedMemorySegment(); // unmaps and closes
    SharedMemorySegment(const SharedMemorySegment &) = delete;
    SharedMemorySegment &operator=(const SharedMemorySegment &) = delete;

    // Creates the segment with `size` bytes when it does not exist (isCreator() is then
    // true), or opens the existing one. A new segment's bytes are zero. POSIX: an existing
    // segment smaller than `size` grows, and a segment outlives its users. Windows: a segment
    // keeps its creator's size, is mapped in whole pages, and ends with its last handle.
    bool createOrOpen(std::uint32_t size);
    // Maps the whole open segment; mappedSize() then tells how many bytes data() spans.
    bool map();
    // Makes data() span all of the segment again after a peer has grown it since map(), without
    // unmapping the view until its successor is there; false (the view unchanged) when it is not
    // mapped or cannot be mapped again. POSIX: one lseek to the file's end when the size is
    // unchanged; a file found smaller than the view is grown back to it (reading past a file's
    // end would fault).
    // Windows: a segment never changes size, so the view stays as it is. *foundSize, when
    // given, gets the size the segment had, as keepViewBacked() gives it.
    bool followGrowth(std::uint64_t *foundSize = nullptr);
    // For a caller that holds the segment's lock, before it touches the view: makes sure that
    // every byte of the view is backed by the segment, since touching a byte past a shrunk
    // file's end faults. POSIX: one lseek to the file's end; a segment that a peer truncated
    // below the view is grown back to the view's size, the lost bytes zero. *foundSize gets the size the segment
    // had. False (the view must not be touched) when it is not mapped or cannot be grown back.
    // Windows: a section never shrinks, so *foundSize is the view's size.
    bool keepViewBacked(std::uint64_t *foundSize);
    void unmap();
    void close();

    bool isOpen() const;
    bool isCreator() const;
    void *data() const;
    std::uint32_t mappedSize() const;
    // Why the last call failed.
    IpcError error() const;
    QString errorString() const;

    // The system's page size.
    static std::uint32_t pageSize();

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace platform
