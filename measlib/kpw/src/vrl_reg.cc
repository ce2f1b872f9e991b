#include "measlib/kpw/vrl_reg.h"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "kpw_log.h"
#include "measlib/foundation/environment.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/library_exceptions.h"
#include "measlib/foundation/lockable.h"

namespace QvMeasSrv {

namespace {

constexpr uint32_t kNotInitialized = 0x718;

std::string LoaderError() {
    const char* e = ::dlerror();
    return e != nullptr ? e : "unknown";
}

// The process-wide loader: owns the loaded library and wraps its control.
class QvMeasVrlRegCtrl final : public IMeasVrlRegCtrl {
  public:
    ~QvMeasVrlRegCtrl() override {
        UniqueLock lk(loadLock_);
        // With ports still alive at process exit the library stays mapped:
        // their code may still run.
        if (livePorts_.load() == 0)
            (void)UnloadLocked();
    }

    ResultOr<IMeasVrlRegCtrl*> Get() {
        UniqueLock lk(loadLock_);
        if (control_ == nullptr && mayLoad_)
            Load();
        if (!loadResult_.IsOk())
            return loadResult_;
        return static_cast<IMeasVrlRegCtrl*>(this);
    }

    Result Unload() {
        UniqueLock lk(loadLock_);
        const int32_t alive = livePorts_.load();
        if (alive != 0) {
            return Result::FromCodeString(
                0x712, "Cannot unload vrl control while " + std::to_string(alive) + " vrl port(s) are still alive.",
                QV_HERE);
        }
        mayLoad_ = true;
        return UnloadLocked();
    }

    Result SetPath(const std::string& path) {
        if (!path.empty() && path.front() != '/') {
            return Result::FromCodeString(0x70B, "Vrl registration library path '" + path + "' is not absolute.",
                                          QV_HERE);
        }
        UniqueLock lk(loadLock_);
        configuredPath_ = path;
        return Result();
    }

    uint32_t Initialize() override { return 0; }
    uint32_t Finalize() override { return 0; }
    uint32_t Reserved2() override { return Forward(&IMeasVrlRegCtrl::Reserved2); }
    uint32_t Reserved3() override { return Forward(&IMeasVrlRegCtrl::Reserved3); }

    uint32_t CreatePort(uint64_t value1, uint32_t value2, IMeasVrlRegPort** port) override {
        livePorts_.fetch_add(1);
        IMeasVrlRegCtrl* control = CurrentControl();
        uint32_t code = control == nullptr ? kNotInitialized : control->CreatePort(value1, value2, port);
        if (code != 0)
            livePorts_.fetch_sub(1);
        return code;
    }

    uint32_t DeletePort(IMeasVrlRegPort* port) override {
        IMeasVrlRegCtrl* control = CurrentControl();
        if (control == nullptr)
            return kNotInitialized;
        uint32_t code = control->DeletePort(port);
        if (code == 0)
            livePorts_.fetch_sub(1);
        return code;
    }

    uint32_t Reserved6() override { return Forward(&IMeasVrlRegCtrl::Reserved6); }
    uint32_t Reserved7() override { return Forward(&IMeasVrlRegCtrl::Reserved7); }
    uint32_t Reserved8() override { return Forward(&IMeasVrlRegCtrl::Reserved8); }
    uint32_t Reserved9() override { return Forward(&IMeasVrlRegCtrl::Reserved9); }
    uint32_t Reserved10() override { return Forward(&IMeasVrlRegCtrl::Reserved10); }
    uint32_t Reserved11() override { return Forward(&IMeasVrlRegCtrl::Reserved11); }

  private:
    IMeasVrlRegCtrl* CurrentControl() {
        UniqueLock lk(loadLock_);
        return control_;
    }

    uint32_t Forward(uint32_t (IMeasVrlRegCtrl::*operation)()) {
        UniqueLock lk(loadLock_);
        if (control_ == nullptr)
            return kNotInitialized;
        return (control_->*operation)();
    }

    // Under loadLock_.
    void Load() {
        mayLoad_ = false;
        try {
            std::string reason;
            const char* ordinals[] = {"1st", "2nd"};
            int attempt = 0;
            auto tryOpen = [&](const std::string& file) {
                ::dlerror();
                library_ = ::dlopen(file.c_str(), RTLD_NOW);
                if (library_ != nullptr)
                    return true;
                if (attempt != 0)
                    reason += "- ";
                reason += std::string(ordinals[attempt]) + " attempt: " + LoaderError();
                ++attempt;
                return false;
            };
            bool loaded = !configuredPath_.empty() && tryOpen(configuredPath_);
            if (!loaded)
                loaded = tryOpen(CoreConfigDir() + "Bin/" + kMeasVrlRegLibraryName);
            if (!loaded) {
                loadResult_ = Result::FromCodeString(
                    0x70C, std::string("Failed to load ") + kMeasVrlRegLibraryName + " (reason: " + reason + ").",
                    QV_HERE);
                return;
            }
            ::dlerror();
            getCtrl_ = reinterpret_cast<MeasVrlRegGetCtrlFn>(::dlsym(library_, kMeasVrlRegEntryName));
            if (getCtrl_ == nullptr) {
                const std::string why = LoaderError();
                Result u = UnloadLocked();
                if (!u.IsOk()) {
                    KpwLogResultWithContext(
                        u, "Failed to close vrl control after failing to get MeasVrlRegGetCtrl function.");
                }
                loadResult_ = Result::FromCodeString(
                    0x710, "Failed to get MeasVrlRegGetCtrl function (reason: " + why + ").", QV_HERE);
                return;
            }
            control_ = getCtrl_();
            if (control_ == nullptr) {
                Result u = UnloadLocked();
                if (!u.IsOk())
                    KpwLogResultWithContext(u, "Failed to close vrl control after failing to initialize.");
                loadResult_ = Result::FromCodeText(0x704, "Cannot access vrl control.", QV_HERE);
                return;
            }
            const uint32_t f = control_->Initialize();
            if (f != 0) {
                Result u = UnloadLocked();
                if (!u.IsOk())
                    KpwLogResultWithContext(u, "Failed to close vrl control after failing to initialize.");
                loadResult_ = Result::FromCodeText(f, "Failed to initialize vrl control.", QV_HERE);
                return;
            }
            loadResult_ = Result();
        } catch (const QvKpw::Error& e) {
            loadResult_ = Result::FromKpwError(e);
        } catch (const QvCppUtils::ArchiveError& e) {
            loadResult_ = Result::FromArchiveError(e);
        } catch (const QvCppUtils::StreamError& e) {
            loadResult_ = Result::FromStreamError(e);
        } catch (const std::exception& e) {
            loadResult_ = Result::FromException(e);
        } catch (...) {
            loadResult_ =
                Result::FromCodeText(0x72C, "Failed to load vrl control. Unknown exception was thrown.", QV_HERE);
        }
    }

    // Under loadLock_.
    Result UnloadLocked() {
        if (control_ != nullptr) {
            const uint32_t a = control_->Finalize();
            if (a != 0) {
                Result r = Result::FromCodeString(
                    a, "Failed to finalize MeasVrlRegGetCtrl (" + std::to_string(a) + ").", QV_HERE);
                KpwLogResult(r);
                return r;
            }
        }
        getCtrl_ = nullptr;
        control_ = nullptr;
        Result result;
        if (library_ != nullptr) {
            if (::dlclose(library_) != 0) {
                result = Result::FromCodeString(
                    0x700,
                    std::string("Failed to unload ") + kMeasVrlRegLibraryName + " (reason:" + LoaderError() + ").",
                    QV_HERE);
                KpwLogResult(result);
            }
            library_ = nullptr;
        }
        return result;
    }

    void* library_ = nullptr;
    Mutex loadLock_;
    Result loadResult_;
    bool mayLoad_ = true;
    std::atomic<int32_t> livePorts_{0};
    MeasVrlRegGetCtrlFn getCtrl_ = nullptr;
    IMeasVrlRegCtrl* control_ = nullptr;
    std::string configuredPath_;
};

QvMeasVrlRegCtrl& Loader() {
    static QvMeasVrlRegCtrl loader;
    return loader;
}

}  // namespace

ResultOr<IMeasVrlRegCtrl*> GetVrlRegCtrl() { return Loader().Get(); }

Result UnloadVrlRegCtrl() { return Loader().Unload(); }

Result SetVrlRegLibraryPath(const std::string& absolutePath) { return Loader().SetPath(absolutePath); }

}  // namespace QvMeasSrv
