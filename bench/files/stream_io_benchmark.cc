// Sequential write and read of a 256 MiB file in blocks of the same size:
// plain write/read, FileStreamBuf and MemMapStreamBuf. Files go to the
// directory named by QV_BENCH_DIR, else the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/mem_map_stream_buf.h"

namespace {

constexpr std::int64_t kFileSize = std::int64_t(256) << 20;
constexpr std::int64_t kWindowSize = std::int64_t(16) << 20;

std::string BenchFile(const char* name) {
    const char* dir = std::getenv("QV_BENCH_DIR");
    return (dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) / name;
}

std::vector<char> Block(std::int64_t size) {
    std::vector<char> block(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131);
    return block;
}

// A file of kFileSize bytes, written once for the read benchmarks.
const std::string& ReadFixture() {
    static const std::string path = [] {
        const std::string p = BenchFile("qv-bench-read.bin");
        const std::vector<char> block = Block(1 << 20);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::int64_t done = 0; done < kFileSize; done += static_cast<std::int64_t>(block.size())) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        }
        ::close(fd);
        std::atexit([] { std::filesystem::remove(BenchFile("qv-bench-read.bin")); });
        return p;
    }();
    return path;
}

void Finish(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * kFileSize);
    std::filesystem::remove(BenchFile("qv-bench-write.bin"));
}

void BM_WritePlain(benchmark::State& state) {
    const std::vector<char> block = Block(state.range(0));
    const std::string path = BenchFile("qv-bench-write.bin");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::int64_t done = 0; done < kFileSize; done += state.range(0)) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                state.SkipWithError("write failed");
            }
        }
        ::close(fd);
    }
    Finish(state);
}

void BM_WriteFileStreamBuf(benchmark::State& state) {
    const std::vector<char> block = Block(state.range(0));
    const std::string path = BenchFile("qv-bench-write.bin");
    for (auto _ : state) {
        QvMeasSrv::FileStreamBuf buf;
        if (!buf.Open(path.c_str(), std::ios_base::out | std::ios_base::binary))
            state.SkipWithError("open failed");
        for (std::int64_t done = 0; done < kFileSize; done += state.range(0)) {
            if (buf.sputn(block.data(), state.range(0)) != state.range(0))
                state.SkipWithError("write failed");
        }
        buf.Close();
    }
    Finish(state);
}

void BM_WriteMemMapStreamBuf(benchmark::State& state) {
    const std::vector<char> block = Block(state.range(0));
    const std::string path = BenchFile("qv-bench-write.bin");
    for (auto _ : state) {
        QvMeasSrv::MemMapStreamBuf buf(path.c_str(), std::ios_base::in | std::ios_base::out | std::ios_base::trunc,
                                       kWindowSize, 68, false);
        for (std::int64_t done = 0; done < kFileSize; done += state.range(0)) {
            if (buf.sputn(block.data(), state.range(0)) != state.range(0))
                state.SkipWithError("write failed");
        }
        if (!buf.Close().IsOk())
            state.SkipWithError("close failed");
    }
    Finish(state);
}

void BM_ReadPlain(benchmark::State& state) {
    std::vector<char> block(static_cast<std::size_t>(state.range(0)));
    const std::string& path = ReadFixture();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::int64_t total = 0;
        ssize_t got;
        while ((got = ::read(fd, block.data(), block.size())) > 0)
            total += got;
        ::close(fd);
        if (total != kFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadFileStreamBuf(benchmark::State& state) {
    std::vector<char> block(static_cast<std::size_t>(state.range(0)));
    const std::string& path = ReadFixture();
    for (auto _ : state) {
        QvMeasSrv::FileStreamBuf buf;
        if (!buf.Open(path.c_str(), std::ios_base::in | std::ios_base::binary))
            state.SkipWithError("open failed");
        std::int64_t total = 0;
        std::streamsize got;
        while ((got = buf.sgetn(block.data(), state.range(0))) > 0)
            total += got;
        if (total != kFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_ReadMemMapStreamBuf(benchmark::State& state) {
    std::vector<char> block(static_cast<std::size_t>(state.range(0)));
    const std::string& path = ReadFixture();
    for (auto _ : state) {
        QvMeasSrv::MemMapStreamBuf buf(path.c_str(), std::ios_base::in, kWindowSize, 68, true);
        std::int64_t total = 0;
        std::streamsize got;
        while ((got = buf.sgetn(block.data(), state.range(0))) > 0)
            total += got;
        if (total != kFileSize)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// The floor of any mapped access on this system: the whole file mapped at
// once and copied, without a stream buffer.
void BM_WriteRawMapping(benchmark::State& state) {
    const std::vector<char> block = Block(state.range(0));
    const std::string path = BenchFile("qv-bench-write.bin");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (::ftruncate(fd, kFileSize) != 0)
            state.SkipWithError("ftruncate failed");
        auto* view = static_cast<char*>(::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        for (std::int64_t done = 0; done < kFileSize; done += state.range(0)) {
            std::memcpy(view + done, block.data(), block.size());
        }
        ::munmap(view, kFileSize);
        ::close(fd);
    }
    Finish(state);
}

void BM_ReadRawMapping(benchmark::State& state) {
    std::vector<char> block(static_cast<std::size_t>(state.range(0)));
    const std::string& path = ReadFixture();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        auto* view = static_cast<const char*>(::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0));
        ::madvise(const_cast<char*>(view), kFileSize, MADV_SEQUENTIAL);
        for (std::int64_t done = 0; done < kFileSize; done += state.range(0)) {
            std::memcpy(block.data(), view + done, block.size());
            benchmark::DoNotOptimize(block.data());
        }
        ::munmap(const_cast<char*>(view), kFileSize);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

#define QV_STREAM_BENCHMARK(name) \
    BENCHMARK(name)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)

QV_STREAM_BENCHMARK(BM_WritePlain);
QV_STREAM_BENCHMARK(BM_WriteFileStreamBuf);
QV_STREAM_BENCHMARK(BM_WriteMemMapStreamBuf);
QV_STREAM_BENCHMARK(BM_WriteRawMapping);
QV_STREAM_BENCHMARK(BM_ReadPlain);
QV_STREAM_BENCHMARK(BM_ReadFileStreamBuf);
QV_STREAM_BENCHMARK(BM_ReadMemMapStreamBuf);
QV_STREAM_BENCHMARK(BM_ReadRawMapping);

}  // namespace
