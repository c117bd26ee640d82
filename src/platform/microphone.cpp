/*
 * Records from the default microphone through PortAudio, loaded at run time, and opens the
 * desktop's sound settings. The host hands out a device and the device builds streams; each device
 * and stream shares a PortAudioSession, which keeps the library initialised until its last holder
 * is gone. Set-up, queries and stream control run under one process-wide mutex, while samples
 * reach the caller through deliver_input, which reads the StreamContext owned by its stream. A
 * built stream delivers nothing until play() starts it.
 */
#include "platform/microphone.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <portaudio.h>

namespace vantor::platform::microphone {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
      return "I8";
    case SampleFormat::i16:
      return "I16";
    case SampleFormat::i32:
      return "I32";
    case SampleFormat::i64:
      return "I64";
    case SampleFormat::u8:
      return "U8";
    case SampleFormat::u16:
      return "U16";
    case SampleFormat::u32:
      return "U32";
    case SampleFormat::u64:
      return "U64";
    case SampleFormat::f32:
      return "F32";
    case SampleFormat::f64:
      return "F64";
  }
  // Reached only by a value that no case above lists.
  return "I16";
}

namespace {

// The audio library's file name (its ABI number has been 2 since v19).
constexpr const char* kPortAudioLibraryName = "libportaudio.so.2";

// The entry points this file calls. The library is opened when a microphone is first
// used, not linked: it and the sound-server libraries it pulls in would cost every start.
struct PortAudioLibrary {
  // decltype does not evaluate its operand, so these pointer types follow portaudio.h without
  // making the linker resolve a PortAudio symbol. A new entry needs a matching look_up call below,
  // or it stays null.
  decltype(&::Pa_AbortStream) AbortStream = nullptr;
  decltype(&::Pa_CloseStream) CloseStream = nullptr;
  decltype(&::Pa_GetDefaultInputDevice) GetDefaultInputDevice = nullptr;
  decltype(&::Pa_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&::Pa_GetErrorText) GetErrorText = nullptr;
  decltype(&::Pa_GetLastHostErrorInfo) GetLastHostErrorInfo = nullptr;
  decltype(&::Pa_Initialize) Initialize = nullptr;
  decltype(&::Pa_IsFormatSupported) IsFormatSupported = nullptr;
  decltype(&::Pa_OpenStream) OpenStream = nullptr;
  decltype(&::Pa_SetStreamFinishedCallback) SetStreamFinishedCallback = nullptr;
  decltype(&::Pa_StartStream) StartStream = nullptr;
  decltype(&::Pa_Terminate) Terminate = nullptr;
};

struct LoadedPortAudio {
  PortAudioLibrary functions;
  std::string error;  // empty once loaded
};

LoadedPortAudio open_portaudio_library() {
  LoadedPortAudio loaded;
  // Kept open for the rest of the run.
  void* handle = ::dlopen(kPortAudioLibraryName, RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW binds the library's undefined functions during dlopen, so one that cannot be resolved
  // is reported here and not in the middle of a recording.
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = ::dlerror();
    loaded.error = std::string("the audio library ") + kPortAudioLibraryName + " could not be loaded" +
                   (reason ? std::string(": ") + reason : std::string());
    return loaded;
  }
  // Fills one slot, taking the pointer type from the slot itself. Only the first missing name is
  // recorded, and any missing name makes the whole library count as unusable, so callers need no
  // null checks on single functions.
  auto look_up = [&](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    if (!slot && loaded.error.empty()) {
      loaded.error = std::string("the audio library ") + kPortAudioLibraryName + " has no " + name;
    }
  };
  PortAudioLibrary& f = loaded.functions;
  look_up("Pa_AbortStream", f.AbortStream);
  look_up("Pa_CloseStream", f.CloseStream);
  look_up("Pa_GetDefaultInputDevice", f.GetDefaultInputDevice);
  look_up("Pa_GetDeviceInfo", f.GetDeviceInfo);
  look_up("Pa_GetErrorText", f.GetErrorText);
  look_up("Pa_GetLastHostErrorInfo", f.GetLastHostErrorInfo);
  look_up("Pa_Initialize", f.Initialize);
  look_up("Pa_IsFormatSupported", f.IsFormatSupported);
  look_up("Pa_OpenStream", f.OpenStream);
  look_up("Pa_SetStreamFinishedCallback", f.SetStreamFinishedCallback);
  look_up("Pa_StartStream", f.StartStream);
  look_up("Pa_Terminate", f.Terminate);
  return loaded;
}

// The library, opened by the first caller; an error text when it cannot be.
Result<const PortAudioLibrary*> portaudio_library() {
  // The static is initialised once, even when several threads arrive together. A failure is kept
  // as well: later calls return the same error without trying the library again.
  static const LoadedPortAudio loaded = open_portaudio_library();
  if (!loaded.error.empty()) return fail(loaded.error);
  return &loaded.functions;
}

// Every other call happens while a session holds the library initialised, so it is
// open by then.
const PortAudioLibrary& pa() { return **portaudio_library(); }

// PortAudio's set-up, device queries and stream control are not safe to call from two
// threads at once; every such call holds this lock. The delivery callbacks never take it.
std::mutex& portaudio_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Call with the PortAudio lock held, so that no other thread's call can replace the last host
// error between the failure and this read. For an unanticipated host error the general text says
// little, so the sound system's own message is appended when there is one.
std::string portaudio_error_text(PaError error) {
  std::string text = pa().GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = pa().GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) text += fmt::format(": {}", host->errorText);
  }
  return text;
}

// Keeps PortAudio initialised while held; PortAudio counts initialisations, so devices
// and streams that outlive each other each hold one.
class PortAudioSession {
 public:
  static Result<std::shared_ptr<PortAudioSession>> open() {
    // This check must come before the first pa() call, which dereferences the library result
    // without looking at its error.
    auto library = portaudio_library();
    if (!library) return fail(library.error());
    std::lock_guard lock(portaudio_mutex());
    PaError error = pa().Initialize();
    // Returning before the object exists keeps the count balanced: only a successful Initialize is
    // paired with the Terminate in the destructor.
    if (error != paNoError) return fail(portaudio_error_text(error));
    return std::shared_ptr<PortAudioSession>(new PortAudioSession());
  }
  // Takes the PortAudio lock itself, and that mutex is not recursive: dropping the last reference
  // to a session while holding the lock would deadlock.
  ~PortAudioSession() {
    std::lock_guard lock(portaudio_mutex());
    pa().Terminate();
  }
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;

 private:
  PortAudioSession() = default;
};

// Pairs the format named in this interface with PortAudio's flag for the same sample type.
struct PortAudioFormat {
  SampleFormat format;
  PaSampleFormat native;
};

// Probed in this order for a device's default format.
constexpr std::array<PortAudioFormat, 5> kDefaultFormatOrder = {{{SampleFormat::f32, paFloat32},
                                                                 {SampleFormat::i16, paInt16},
                                                                 {SampleFormat::i32, paInt32},
                                                                 {SampleFormat::i8, paInt8},
                                                                 {SampleFormat::u8, paUInt8}}};
// The formats a recording can stream, in the order ranges are listed.
constexpr std::array<PortAudioFormat, 2> kRecordingFormats = {{{SampleFormat::i16, paInt16},
                                                               {SampleFormat::f32, paFloat32}}};
// Must stay in ascending order: supported_input_configs takes the first accepted rate as the
// lowest and the last as the highest.
constexpr std::array<std::uint32_t, 11> kCommonSampleRates = {8000,  11025, 16000, 22050,  32000, 44100,
                                                              48000, 88200, 96000, 176400, 192000};

// The state the delivery callbacks read; owned by the stream, freed after it closed.
struct StreamContext {
  InputCallbacks callbacks;
  SampleFormat format = SampleFormat::i16;
  std::uint16_t channels = 0;
  // Set by the stream's destructor before it aborts, so that stream_finished can tell a wanted end
  // from a lost device. Atomic because the two may run on different threads.
  std::atomic<bool> closing = false;
};

// Runs on PortAudio's delivery thread for each captured buffer and passes the samples on without
// copying them. The span points into PortAudio's buffer, which is valid only during the call, so
// on_data must copy what it wants to keep.
int deliver_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  auto* context = static_cast<StreamContext*>(user);
  if (!input || frames == 0) return paContinue;
  // PortAudio counts frames, the span counts single samples with the channels interleaved: 256
  // frames of 2 channels are 512 samples.
  const std::size_t count = static_cast<std::size_t>(frames) * context->channels;
  try {
    switch (context->format) {
      case SampleFormat::i16:
        context->callbacks.on_data(std::span<const std::int16_t>(static_cast<const std::int16_t*>(input), count));
        break;
      case SampleFormat::f32:
        context->callbacks.on_data(std::span<const float>(static_cast<const float*>(input), count));
        break;
      // Not reached for streams built here, since build_input_stream accepts only i16 and f32.
      default:
        break;
    }
  } catch (...) {
    // Nothing may unwind into PortAudio's delivery thread; the buffer's owner sees the
    // damage on its own.
  }
  return paContinue;
}

// PortAudio calls this whenever a started stream becomes inactive, which includes the abort in the
// stream's destructor; only an end that nobody asked for is reported. As in deliver_input, an
// exception must not leave the callback.
void stream_finished(void* user) {
  auto* context = static_cast<StreamContext*>(user);
  if (context->closing.load()) return;
  try {
    context->callbacks.on_error("the audio input stream stopped unexpectedly (was the microphone disconnected?)");
  } catch (...) {
  }
}

// Owns an open PortAudio stream together with the context its callbacks point to.
class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioSession> session, PaStream* stream, std::unique_ptr<StreamContext> context)
      : session_(std::move(session)), stream_(stream), context_(std::move(context)) {}
  // The order matters: the flag silences stream_finished, then the stream is aborted and closed,
  // after which no callback can touch the context. The lock is released at the end of this body,
  // before the members are destroyed, so a session that ends here can take it again. Members go in
  // reverse order of declaration, the context before the session.
  ~PortAudioStream() override {
    context_->closing = true;
    std::lock_guard lock(portaudio_mutex());
    pa().AbortStream(stream_);
    pa().CloseStream(stream_);
  }
  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;

  Result<void> play() override {
    std::lock_guard lock(portaudio_mutex());
    PaError error = pa().StartStream(stream_);
    if (error != paNoError) return fail(portaudio_error_text(error));
    return {};
  }

 private:
  std::shared_ptr<PortAudioSession> session_;  // released last, after the stream closed
  PaStream* stream_;
  std::unique_ptr<StreamContext> context_;
};

// Refers to a device by its PortAudio index. Such an index means something only while the library
// stays initialised, which is why the device holds a session.
class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<PortAudioSession> session, PaDeviceIndex index)
      : session_(std::move(session)), index_(index) {}

  Result<std::string> name() const override {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info || !info->name) return fail("the audio device has no name");
    // Copied because the info and its strings belong to PortAudio and do not outlive its
    // initialisation.
    return std::string(info->name);
  }

  Result<InputConfig> default_input_config() const override {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info) return fail(portaudio_error_text(paInvalidDevice));
    // The finite check is needed besides the bounds, because NaN compares false with both and
    // would reach the integer conversion.
    if (!std::isfinite(info->defaultSampleRate) || info->defaultSampleRate < 1 ||
        info->defaultSampleRate > std::numeric_limits<std::uint32_t>::max()) {
      return fail("the audio input device reports no default sample rate");
    }
    if (info->maxInputChannels < 1) return fail(portaudio_error_text(paInvalidChannelCount));
    const auto rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    // Capped so that the count fits the 16-bit channel field.
    const auto channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 65535));
    PaError last = paSampleFormatNotSupported;
    // Takes the first format the device accepts at its own rate and channel count: one that
    // refuses f32 but accepts i16 is reported as i16. When none fits, the error is that of the
    // last probe. A result of i32, i8 or u8 describes the device, but build_input_stream does not
    // take it.
    for (const PortAudioFormat& candidate : kDefaultFormatOrder) {
      last = probe(channels, candidate.native, rate);
      if (last == paFormatIsSupported) return InputConfig{rate, channels, candidate.format};
    }
    return fail(portaudio_error_text(last));
  }

  Result<std::vector<InputConfigRange>> supported_input_configs() const override {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info) return fail(portaudio_error_text(paInvalidDevice));
    if (info->maxInputChannels < 1) return fail(portaudio_error_text(paInvalidChannelCount));
    std::vector<std::uint16_t> channel_counts;
    // Mono, stereo and the device's maximum, without repeats and in rising order: a maximum of 1
    // gives 1, a maximum of 2 gives 1 and 2, a maximum of 8 gives 1, 2 and 8.
    for (int count : {1, 2, std::min(info->maxInputChannels, 65535)}) {
      if (count <= info->maxInputChannels && (channel_counts.empty() || channel_counts.back() < count)) {
        channel_counts.push_back(static_cast<std::uint16_t>(count));
      }
    }
    std::vector<InputConfigRange> ranges;
    for (std::uint16_t channels : channel_counts) {
      for (const PortAudioFormat& candidate : kRecordingFormats) {
        std::optional<std::uint32_t> lowest;
        std::optional<std::uint32_t> highest;
        // Only the two ends are kept: if 16000 is the first rate accepted and 48000 the last, the
        // range is 16000 to 48000, whatever the probes in between answered.
        for (std::uint32_t rate : kCommonSampleRates) {
          if (probe(channels, candidate.native, rate) != paFormatIsSupported) continue;
          if (!lowest) lowest = rate;
          highest = rate;
        }
        // A combination with no accepted rate is left out, so the list can be empty although the
        // call succeeded.
        if (lowest) ranges.push_back(InputConfigRange{channels, *lowest, *highest, candidate.format});
      }
    }
    return ranges;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputCallbacks callbacks) override {
    PaSampleFormat native = 0;
    if (config.sample_format == SampleFormat::i16) {
      native = paInt16;
    } else if (config.sample_format == SampleFormat::f32) {
      native = paFloat32;
    } else {
      return fail(fmt::format("PortAudio cannot stream {} input samples", sample_format_name(config.sample_format)));
    }
    // On the heap so that its address stays the same when ownership moves into the stream;
    // PortAudio keeps the raw pointer given to OpenStream.
    auto context = std::make_unique<StreamContext>();
    context->callbacks = std::move(callbacks);
    context->format = config.sample_format;
    context->channels = config.channels;

    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    if (!info) return fail(portaudio_error_text(paInvalidDevice));
    PaStreamParameters parameters{};
    parameters.device = index_;
    parameters.channelCount = config.channels;
    parameters.sampleFormat = native;
    // The higher of the device's default latencies favours steady recording over a short delay.
    parameters.suggestedLatency = info->defaultHighInputLatency;
    PaStream* stream = nullptr;
    // The null output parameters make this an input-only stream. With an unspecified buffer size
    // PortAudio chooses the frame count, which may differ from one callback to the next.
    PaError error = pa().OpenStream(&stream, &parameters, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                  paNoFlag, &deliver_input, context.get());
    // No stream exists on this path, so the context and the caller's callbacks are simply freed on
    // return.
    if (error != paNoError) return fail(portaudio_error_text(error));
    // PortAudio accepts this callback only while the stream is stopped, so it is set here, before
    // play() can run.
    pa().SetStreamFinishedCallback(stream, &stream_finished);
    return std::unique_ptr<InputStream>(new PortAudioStream(session_, stream, std::move(context)));
  }

 private:
  // Caller holds the PortAudio lock.
  PaError probe(std::uint16_t channels, PaSampleFormat format, std::uint32_t rate) const {
    // Without device info the latency falls back to 0, and IsFormatSupported is left to report the
    // bad index. The result is paFormatIsSupported or the error code that explains the refusal.
    const PaDeviceInfo* info = pa().GetDeviceInfo(index_);
    PaStreamParameters parameters{};
    parameters.device = index_;
    parameters.channelCount = channels;
    parameters.sampleFormat = format;
    parameters.suggestedLatency = info ? info->defaultHighInputLatency : 0;
    return pa().IsFormatSupported(&parameters, nullptr, rate);
  }

  std::shared_ptr<PortAudioSession> session_;
  PaDeviceIndex index_;
};

// Holds no state of its own: each request opens a session and hands it to the device it returns.
class PortAudioHost final : public CaptureHost {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto session = PortAudioSession::open();
    // Callers get only a null pointer, the same as for a missing microphone; the reason is
    // dropped.
    if (!session) return nullptr;
    PaDeviceIndex index = paNoDevice;
    {
      std::lock_guard lock(portaudio_mutex());
      index = pa().GetDefaultInputDevice();
      const PaDeviceInfo* info = index == paNoDevice ? nullptr : pa().GetDeviceInfo(index);
      // A default device without input channels counts as no device. The lock ends with this
      // block, before the session can be released by the return below.
      if (!info || info->maxInputChannels < 1) index = paNoDevice;
    }
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PortAudioDevice>(std::move(*session), index);
  }
};

// A settings program and the arguments that open its sound (input) page.
struct SoundSettingsCommand {
  // Serves both as the name looked up on PATH and as argv[0] of the started program.
  const char* program;
  std::array<const char*, 2> arguments;  // null-terminated
};

// Tried in this order; the first one found on PATH is used, so the order is the preference when
// several are installed.
constexpr std::array<SoundSettingsCommand, 4> kSoundSettingsCommands = {{
    {"gnome-control-center", {"sound", nullptr}},
    {"systemsettings", {"kcm_pulseaudio", nullptr}},
    {"pavucontrol", {"--tab=4", nullptr}},
    {"cinnamon-settings", {"sound", nullptr}},
}};

// Returns the first executable match as folder/program. An unset or empty PATH falls back to the
// usual system folders.
std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty entry traditionally means the current folder; skipping it keeps a program there
    // from being picked up that way.
    if (folder.empty()) continue;
    std::string candidate = fmt::format("{}/{}", folder, program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Starts the program in a session of its own, its standard streams on /dev/null, and
// does not wait for it: an intermediate child forks it and ends at once, so the
// program is adopted by init and never becomes a zombie of this process. Only
// async-signal-safe calls run between fork and exec.
Result<void> launch_detached(const std::string& executable, const SoundSettingsCommand& command) {
  // Built before the fork, as is the executable's path, so the child has nothing to allocate. Only
  // the first argument is passed on. execv wants non-const pointers but does not change the
  // strings.
  std::array<char*, 3> argv = {const_cast<char*>(command.program), const_cast<char*>(command.arguments[0]),
                               nullptr};
  pid_t intermediate = ::fork();
  if (intermediate < 0) return fail(fmt::format("fork failed: {}", std::strerror(errno)));
  if (intermediate == 0) {
    ::setsid();
    pid_t program = ::fork();
    // The intermediate's exit status tells the parent whether the second fork worked. _exit skips
    // exit handlers and the flushing of output buffers copied from the parent.
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      // If a standard stream was closed at the start, open may have returned 0, 1 or 2; closing
      // that number would undo the redirection.
      if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::execv(executable.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Only a signal restarts the wait, which is short because the intermediate ends right after its
  // fork.
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  // Success means that the program's process was created. A failed execv ends that process with
  // 127, which nobody here waits for.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("fork failed");
  return {};
}

}  // namespace

// One host for the whole run. Creating it does not load PortAudio; that happens when a default
// device is first requested.
std::shared_ptr<CaptureHost> default_capture_host() {
  static const std::shared_ptr<CaptureHost> host = std::make_shared<PortAudioHost>();
  return host;
}

// Returns the command that was started, such as "pavucontrol --tab=4". Programs that are not
// installed are passed over, but a failed launch ends the search with an error and does not try
// the next one.
Result<std::string> open_sound_input_settings() {
  for (const SoundSettingsCommand& command : kSoundSettingsCommands) {
    auto executable = find_on_path(command.program);
    if (!executable) continue;
    std::string shown = fmt::format("{} {}", command.program, command.arguments[0]);
    if (auto launched = launch_detached(*executable, command); !launched) {
      return fail(fmt::format("无法打开系统声音设置：{} 启动失败（{}）", shown, launched.error()));
    }
    return shown;
  }
  return fail("无法打开系统声音设置：未找到声音设置程序（gnome-control-center、systemsettings、pavucontrol 或 cinnamon-settings）");
}

}  // namespace vantor::platform::microphone
