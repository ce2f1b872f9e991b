// The export stores in a plant: a writer process killed at any point or
// stopped by a full disk leaves a file that reopens and holds every sample a
// sync confirmed, and a write that did not reach the disk is never confirmed.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "format_test_support.h"
#include "gapped_image.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::export_store_durability_test {
namespace {

using namespace FormatTesting;

struct DurableKind {
    const char* name;
    std::function<Result(std::unique_ptr<IStore>&, const std::string&)> create;
    std::function<Result(std::unique_ptr<IStore>&, const std::string&)> reopen;
    // Time stamps stored as seconds in doubles come back this close.
    std::int64_t timeTolerance = 0;
};

template <class Store, class Options>
std::function<Result(std::unique_ptr<IStore>&, const std::string&)> CreateWith(std::function<void(Options&)> tune) {
    return [tune](std::unique_ptr<IStore>& out, const std::string& path) {
        auto store = std::make_unique<Store>();
        Options options;
        options.querySymbols = GappedSymbols();
        options.samplesPerBuffer = 8;
        options.cycleTime = kGappedStep;
        tune(options);
        QV_TRY(store->Create(path, options));
        out = std::move(store);
        return Result();
    };
}

template <class Store>
std::function<Result(std::unique_ptr<IStore>&, const std::string&)> ReopenWith(std::string suffix = std::string()) {
    return [suffix](std::unique_ptr<IStore>& out, const std::string& path) {
        auto store = std::make_unique<Store>();
        QV_TRY(store->OpenPath(path + suffix));
        out = std::move(store);
        return Result();
    };
}

std::vector<DurableKind> DurableKinds() {
    return {
        {"csv", CreateWith<CsvStore, CsvStoreOptions>([](CsvStoreOptions& o) { o.precision = 17; }),
         ReopenWith<CsvStore>()},
        {"csv-rotating", CreateWith<CsvStore, CsvStoreOptions>([](CsvStoreOptions& o) {
             o.precision = 17;
             o.buffersPerFile = 2;
         }),
         ReopenWith<CsvStore>()},
        {"comtrade-combined", CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions&) {}),
         ReopenWith<ComtradeStore>()},
        {"comtrade-ascii-dat", CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions& o) {
             o.combinedFile = 0;
             o.dataFileType = kComtradeAscii;
         }),
         ReopenWith<ComtradeStore>()},
        {"diadem-real64", CreateWith<DiademStore, DiademStoreOptions>([](DiademStoreOptions&) {}),
         ReopenWith<DiademStore>()},
        {"diadem-ascii",
         CreateWith<DiademStore, DiademStoreOptions>([](DiademStoreOptions& o) { o.dataType = kDiademAscii; }),
         ReopenWith<DiademStore>()},
        {"comtrade-rotating", CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions& o) {
             o.buffersPerFile = 2;
             o.filesInRing = 0;
         }),
         ReopenWith<ComtradeStore>()},
        {"diadem-rotating",
         CreateWith<DiademStore, DiademStoreOptions>([](DiademStoreOptions& o) { o.buffersPerFile = 2; }),
         ReopenWith<DiademStore>()},
        {"mat-streaming", CreateWith<MatFileStore, MatFileStoreOptions>([](MatFileStoreOptions&) {}),
         ReopenWith<MatFileStore>(), 1000},
        {"comtrade-dat-mapped", CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions& o) {
             o.combinedFile = 0;
             o.memoryMapped = 1;
         }),
         ReopenWith<ComtradeStore>()},
        {"tdms", CreateWith<TdmsStore, TdmsStoreOptions>([](TdmsStoreOptions&) {}), ReopenWith<TdmsStore>()},
    };
}

constexpr int kDurableSamples = 150;
constexpr int kDurableSyncEvery = 5;

// Runs in the child: writes samples, syncing every few, and reports the
// number of samples each successful sync confirmed (a negative number for a
// failed add or sync). Never returns.
[[noreturn]] void WriteAndReport(const DurableKind& kind, const std::string& path, int pipe, rlim_t sizeLimit) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit != 0) {
        rlimit limit{sizeLimit, sizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    auto report = [pipe](std::int32_t value) { (void)!::write(pipe, &value, sizeof value); };
    std::unique_ptr<IStore> store;
    if (!kind.create(store, path).IsOk() || !store->Open().IsOk()) {
        report(-1000000);
        ::_exit(0);
    }
    int added = 0;
    for (int i = 0; i < kDurableSamples; ++i) {
        const FormatTesting::Bytes image = GappedImage(i);
        if (store->AddSample(0, MemSample(image, kGappedT0 + i * kGappedStep)).IsOk())
            ++added;
        else
            report(-1 - i);
        if ((i + 1) % kDurableSyncEvery == 0) {
            if (store->Sync().IsOk())
                report(i + 1);
            else
                report(-1 - i);
        }
    }
    report(store->Close().IsOk() ? kDurableSamples : -2000000);
    ::_exit(0);
}

struct ChildOutcome {
    int confirmed = 0;  // samples the last successful sync confirmed
    bool failureSeen = false;
    int status = 0;  // of the writer process
};

ChildOutcome RunWriter(const DurableKind& kind, const std::string& path, rlim_t sizeLimit, int killAfterReports) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        WriteAndReport(kind, path, fds[1], sizeLimit);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    std::int32_t value = 0;
    int reports = 0;
    while (::read(fds[0], &value, sizeof value) == sizeof value) {
        if (value >= 0)
            outcome.confirmed = std::max(outcome.confirmed, static_cast<int>(value));
        else
            outcome.failureSeen = true;
        if (++reports == killAfterReports) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(fds[0]);
    ::waitpid(pid, &outcome.status, 0);
    return outcome;
}

// The folder or file reopens, its samples are the first ones written, and it
// holds at least the confirmed ones.
void ExpectReopensWith(const DurableKind& kind, const std::string& path, int confirmed, const std::string& what) {
    SCOPED_TRACE(std::string(kind.name) + " " + what);
    std::unique_ptr<IStore> store;
    Result opened = kind.reopen(store, path);
    if (confirmed == 0 && !opened.IsOk())
        return;
    QV_ASSERT_OK(opened) << opened.ToString();
    Result open = store->Open();
    if (confirmed == 0 && !open.IsOk())
        return;
    QV_ASSERT_OK(open) << open.ToString();
    CollectingSink sink;
    Result read = store->ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0);
    QV_ASSERT_OK(read) << read.ToString();
    EXPECT_GE(sink.samples.size(), static_cast<std::size_t>(confirmed));
    EXPECT_EQ(store->SampleCount(0), sink.samples.size());
    for (std::size_t i = 0; i < sink.samples.size(); ++i) {
        const int n = static_cast<int>(i);
        ASSERT_LE(std::abs(sink.samples[i].timestamp - (kGappedT0 + n * kGappedStep)), kind.timeTolerance) << i;
        ASSERT_GE(sink.samples[i].image.size(), 8u);
        const FormatTesting::Bytes want = GappedImage(n);
        EXPECT_EQ(FormatTesting::Bytes(sink.samples[i].image.begin(), sink.samples[i].image.begin() + 8),
                  FormatTesting::Bytes(want.begin(), want.begin() + 8))
            << i;
    }
}

TEST(ExportStoreDurability, AFullDiskIsReportedAndKeepsWhatASyncConfirmed) {
    for (const DurableKind& kind : DurableKinds()) {
        for (rlim_t limit : {rlim_t{700}, rlim_t{2500}, rlim_t{6100}}) {
            ScratchDir dir;
            const std::string path = dir / "out";
            const ChildOutcome outcome = RunWriter(kind, path, limit, 0);
            ExpectReopensWith(kind, path, outcome.confirmed, "limit " + std::to_string(limit));
        }
    }
}

TEST(ExportStoreDurability, AWriterKilledAnywhereLeavesAReadableFile) {
    for (const DurableKind& kind : DurableKinds()) {
        for (int reports : {1, 7, 19, 29}) {
            ScratchDir dir;
            const std::string path = dir / "out";
            const ChildOutcome outcome = RunWriter(kind, path, 0, reports);
            EXPECT_FALSE(outcome.failureSeen) << kind.name;
            ExpectReopensWith(kind, path, outcome.confirmed, "killed after " + std::to_string(reports));
        }
    }
}

// Memory-mapped data files on a file system that is full: the writer gets an
// error instead of a fault on a page the disk cannot take. The file system
// is a small one mounted in a namespace of a child process; where that is
// not permitted the test is skipped.
TEST(ExportStoreDurability, AFullFileSystemIsAFailureNotACrash) {
    const std::vector<DurableKind> kinds = {
        {"csv-mapped", CreateWith<CsvStore, CsvStoreOptions>([](CsvStoreOptions& o) {
             o.precision = 17;
             o.memoryMapped = 1;
         }),
         ReopenWith<CsvStore>()},
        {"comtrade-mapped", CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions& o) {
             o.dataFileType = kComtradeAscii;
             o.memoryMapped = 1;
         }),
         ReopenWith<ComtradeStore>()},
        {"diadem-mapped",
         CreateWith<DiademStore, DiademStoreOptions>([](DiademStoreOptions& o) { o.memoryMapped = 1; }),
         ReopenWith<DiademStore>()},
    };
    for (const DurableKind& kind : kinds) {
        ScratchDir dir;
        const std::string mountPoint = dir / "small";
        const std::string copy = dir / "copy";
        std::filesystem::create_directories(mountPoint);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const bool isolated = ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
            if (!isolated || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8k") != 0)
                ::_exit(77);
            ChildOutcome outcome = RunWriter(kind, mountPoint + "/out", 0, 0);
            std::error_code ignored;
            std::filesystem::copy(mountPoint + "/out", copy, std::filesystem::copy_options::recursive, ignored);
            (void)!::write(fds[1], &outcome, sizeof outcome);
            ::_exit(0);
        }
        ::close(fds[1]);
        ChildOutcome outcome;
        const bool reported = ::read(fds[0], &outcome, sizeof outcome) == sizeof outcome;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no small file system can be mounted here";
        ASSERT_TRUE(reported) << kind.name;
        EXPECT_TRUE(WIFEXITED(outcome.status)) << kind.name << " writer ended by signal " << WTERMSIG(outcome.status);
        EXPECT_TRUE(outcome.failureSeen) << kind.name;
        ExpectReopensWith(kind, copy, outcome.confirmed, "full file system");
    }
}

// A rotating folder whose writer was killed right after it started its next
// data file (created, nothing written yet) reads back, and goes on being
// read while a live writer starts its files.
TEST(ExportStoreDurability, AWriterKilledAsItStartsAFileLeavesAReadableFolder) {
    const std::vector<DurableKind> kinds = {
        {"csv-rotating", CreateWith<CsvStore, CsvStoreOptions>([](CsvStoreOptions& o) {
             o.precision = 17;
             o.buffersPerFile = 1;
         }),
         ReopenWith<CsvStore>()},
        {"comtrade-rotating",
         CreateWith<ComtradeStore, ComtradeStoreOptions>([](ComtradeStoreOptions& o) { o.buffersPerFile = 1; }),
         ReopenWith<ComtradeStore>()},
    };
    for (const DurableKind& kind : kinds) {
        ScratchDir dir;
        const std::string path = dir / "out";
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::unique_ptr<IStore> store;
            if (!kind.create(store, path).IsOk() || !store->Open().IsOk())
                ::_exit(1);
            // The eighth sample fills the first file; the ninth starts the next.
            for (int i = 0; i < 9; ++i) {
                const FormatTesting::Bytes image = GappedImage(i);
                if (!store->AddSample(0, MemSample(image, kGappedT0 + i * kGappedStep)).IsOk())
                    ::_exit(2);
                if (i == 7 && !store->Sync().IsOk())
                    ::_exit(3);
            }
            ::raise(SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << kind.name << " writer status " << status;
        ExpectReopensWith(kind, path, 8, "killed as it started a file");
    }
}

// ---- every cut of a written file ----------------------------------------------------------------

// The files of a folder, by their paths inside it.
using FolderImage = std::vector<std::pair<std::string, FormatTesting::Bytes>>;

FolderImage ImageOfFolder(const std::string& root) {
    FolderImage files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::filesystem::relative(entry.path(), root).string(),
                           FormatTesting::Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(files.begin(), files.end());
    return files;
}

void WriteBytesTo(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A writer of one kind of file: writes samples 0 .. n - 1 of the gapped
// image into `path` (a file or folder in `root`), a sync every few samples,
// and hands the folder's bytes after each sync with the writer still open
// (as a writer killed then leaves them) and once closed.
struct CutWriter {
    const char* name;
    std::function<void(const std::string& path, const std::function<void()>& synced)> write;
    std::function<Result(std::unique_ptr<IStore>&, const std::string&)> reopen;
    std::int64_t timeTolerance = 0;
    // A text row the data ends in without its line end is read as a row
    // (files of other programs end so): cut in its last field, it holds a
    // value cut short.
    bool readsUnendedLastRow = false;
};

constexpr int kCutSamples = 14;
constexpr int kCutSyncEvery = 5;

std::function<void(const std::string&, const std::function<void()>&)> ThroughStore(
    std::function<Result(std::unique_ptr<IStore>&, const std::string&)> create) {
    return [create](const std::string& path, const std::function<void()>& synced) {
        std::unique_ptr<IStore> store;
        Result created = create(store, path);
        QV_ASSERT_OK(created) << created.ToString();
        QV_ASSERT_OK(store->Open());
        for (int i = 0; i < kCutSamples; ++i) {
            const FormatTesting::Bytes image = GappedImage(i);
            QV_ASSERT_OK(store->AddSample(0, MemSample(image, kGappedT0 + i * kGappedStep)));
            if ((i + 1) % kCutSyncEvery == 0) {
                QV_ASSERT_OK(store->Sync());
                synced();
            }
        }
        QV_ASSERT_OK(store->Close());
        synced();
    };
}

// The file writer itself, as its callers use it: the gapped image's values
// packed one after the other.
std::function<void(const std::string&, const std::function<void()>&)> ThroughTdmsFileWriter(bool interleaved) {
    return [interleaved](const std::string& path, const std::function<void()>& synced) {
        TdmsFileWriterOptions options(true);
        TdmsWriterSetup& s = options.stream;
        s.interleaved = interleaved;
        s.defaultGroupName = "Data";
        s.sampleSize = 15;
        s.cycleTime = kGappedStep;
        s.samplesPerSegment = 4;
        s.channels = {{"Speed", "", kTdmsDouble, 8, {}},
                      {"On", "", kTdmsBoolean, 1, {}},
                      {"Count", "", kTdmsInt32, 4, {}},
                      {"Level", "", kTdmsInt16, 2, {}}};
        TdmsFileWriter writer;
        QV_ASSERT_OK(writer.OpenFile(path, options));
        for (int i = 0; i < kCutSamples; ++i) {
            const FormatTesting::Bytes gapped = GappedImage(i);
            FormatTesting::Bytes packed(gapped.begin(), gapped.begin() + 9);
            packed.insert(packed.end(), gapped.begin() + 12, gapped.end());
            QV_ASSERT_OK(writer.AddSample(MemSample(packed, kGappedT0 + i * kGappedStep), nullptr));
            if ((i + 1) % kCutSyncEvery == 0) {
                QV_ASSERT_OK(writer.Flush(nullptr));
                synced();
            }
        }
        QV_ASSERT_OK(writer.Close());
        synced();
    };
}

// The value of sample i the gapped image gives the symbol at `slot`
// (Speed, On, Count, Level), and the one a read image holds there.
double GappedValue(std::size_t slot, int i) {
    const double values[] = {0.5 * i, static_cast<double>(i % 2), 1000.0 * i - 7, -3.0 * i};
    return values[slot];
}

std::optional<double> ValueIn(const FormatTesting::Bytes& image, const Cfg::Symbol& symbol) {
    const std::uint32_t at = symbol.IndexOffset;
    auto get = [&](auto v) -> std::optional<double> {
        if (at + sizeof v > image.size())
            return std::nullopt;
        std::memcpy(&v, image.data() + at, sizeof v);
        return static_cast<double>(v);
    };
    switch (symbol.TypeId) {
        case TypeId::LREAL: return get(double{});
        case TypeId::REAL: return get(float{});
        case TypeId::BOOL:
        case TypeId::USINT: return get(std::uint8_t{});
        case TypeId::SINT: return get(std::int8_t{});
        case TypeId::INT: return get(std::int16_t{});
        case TypeId::UINT: return get(std::uint16_t{});
        case TypeId::DINT: return get(std::int32_t{});
        case TypeId::UDINT: return get(std::uint32_t{});
        case TypeId::LINT: return get(std::int64_t{});
        default: return std::nullopt;
    }
}

// A cut copy either is refused or counts exactly the samples it reads, and
// those are the first ones written, every value and time as written. Says
// what differs first; empty when nothing.
std::string CutDifference(const CutWriter& writer, const std::string& path, bool endsInLineEnd) {
    std::unique_ptr<IStore> store;
    if (!writer.reopen(store, path).IsOk() || !store->Open().IsOk())
        return {};
    CollectingSink sink;
    if (!store->ReadSamples(0, INT64_MIN, INT64_MAX, 1, sink, 0).IsOk())
        return {};
    if (store->SampleCount(0) != sink.samples.size())
        return "counts " + std::to_string(store->SampleCount(0)) + " samples, reads " +
               std::to_string(sink.samples.size());
    // A cut description may name fewer channels; those it names hold
    // their values.
    std::vector<Cfg::Symbol> symbols;
    UploadView upload = store->GetSymbolUpload(0);
    if (!UploadToSymbols(*upload, symbols).IsOk())
        return "has no symbols";
    const char* const names[] = {"Speed", "On", "Count", "Level"};
    for (const Cfg::Symbol& symbol : symbols) {
        std::string name = symbol.Name.substr(0, symbol.Name.find('|'));
        name = name.substr(name.rfind('.') + 1);
        const auto slot = static_cast<std::size_t>(std::find(std::begin(names), std::end(names), name) - names);
        if (slot == std::size(names) && !sink.samples.empty())
            return "has a channel " + symbol.Name;
        std::size_t whole = sink.samples.size();
        if (writer.readsUnendedLastRow && !endsInLineEnd && whole != 0)
            --whole;
        for (std::size_t i = 0; i < whole; ++i)
            if (ValueIn(sink.samples[i].image, symbol) != GappedValue(slot, static_cast<int>(i)))
                return "sample " + std::to_string(i) + " " + symbol.Name + " differs";
    }
    for (std::size_t i = 0; i < sink.samples.size(); ++i) {
        const std::int64_t want = kGappedT0 + static_cast<std::int64_t>(i) * kGappedStep;
        if (std::abs(sink.samples[i].timestamp - want) > writer.timeTolerance)
            return "sample " + std::to_string(i) + " at " + std::to_string(sink.samples[i].timestamp);
    }
    return {};
}

TEST(ExportStoreDurability, EveryCutOfAWrittenFileCountsTheSamplesItReads) {
    std::vector<CutWriter> writers = {
        {"tdms-file-writer-contiguous", ThroughTdmsFileWriter(false), ReopenWith<TdmsStore>()},
        {"tdms-file-writer-interleaved", ThroughTdmsFileWriter(true), ReopenWith<TdmsStore>()},
        {"tdms-contiguous",
         ThroughStore(CreateWith<TdmsStore, TdmsStoreOptions>([](TdmsStoreOptions& o) { o.interleaved = 0; })),
         ReopenWith<TdmsStore>()},
    };
    for (const DurableKind& kind : DurableKinds())
        writers.push_back({kind.name, ThroughStore(kind.create), kind.reopen, kind.timeTolerance,
                           std::string(kind.name).rfind("csv", 0) == 0});
    for (const CutWriter& writer : writers) {
        SCOPED_TRACE(writer.name);
        ScratchDir dir;
        const std::string written = dir / "written";
        std::vector<FolderImage> states;
        writer.write(written + "/out", [&] { states.push_back(ImageOfFolder(written)); });
        ASSERT_FALSE(HasFatalFailure());
        // The last state a killed writer leaves, and the closed files.
        ASSERT_GE(states.size(), 2u);
        // The longest cut of each file that reads other than it counts.
        std::string differences;
        for (std::size_t s = states.size() - 2; s < states.size(); ++s) {
            const FolderImage& state = states[s];
            for (std::size_t f = 0; f < state.size(); ++f) {
                // The sidecars that describe the folder are written whole.
                const std::string& cutName = state[f].first;
                if (cutName.ends_with(".qdx") || cutName.ends_with(".qsx") || cutName.ends_with("_index"))
                    continue;
                ScratchDir copy;
                for (const auto& [name, bytes] : state)
                    WriteBytesTo(copy / name, bytes.data(), bytes.size());
                // Cut ever shorter in place (rewriting a file from its start
                // would flush it to the disk on every close).
                const FormatTesting::Bytes& bytes = state[f].second;
                for (std::size_t cut = bytes.size(); cut-- > 0;) {
                    std::filesystem::resize_file(copy / state[f].first, cut);
                    const std::string difference =
                        CutDifference(writer, copy / "out", cut == 0 || bytes[cut - 1] == '\n');
                    if (!difference.empty()) {
                        differences += (s + 1 == states.size() ? "closed, " : "open, ") + state[f].first + " cut to " +
                                       std::to_string(cut) + " of " + std::to_string(bytes.size()) + ": " + difference +
                                       "\n";
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(differences, "");
    }
}

}  // namespace
}  // namespace QvMeasSrv::export_store_durability_test
