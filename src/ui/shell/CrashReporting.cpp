/*
 * Leaves a text report behind when the process dies of a fatal signal or an uncaught exception,
 * then starts a separate reporter program. Install() fills one State with fixed buffers, a private
 * folder and an alternate stack, publishes it through the global pointer and only then hooks the
 * handlers. A crash runs through TakeReport, WriteReport and LaunchReporter and ends in the
 * default action. WriteDumpNow() shares WriteReport but starts the reporter through Qt objects,
 * and the process goes on. Uninstall() restores the former handlers before it frees the State.
 */
#include "ui/shell/CrashReporting.h"

#include "DAzido/ZException.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ZCrashReportProcess::ZCrashReportProcess(const QString& program, const QString& folder, const QString& product,
                                         const QString& version, const QString& locale, const QString& spare)
    : reporterProgram(program), workingFolder(folder), productName(product), versionText(version), localeName(locale),
      spareArgument(spare)
{
}

QStringList ZCrashReportProcess::Arguments(const QString& dumpPath, const QString& minidumpId) const
{
    // The reporter reads these by position. LaunchReporter builds the same eight by hand for the
    // crash path, so change both together.
    return {productName, versionText,   spareArgument, localeName, dumpPath,
            minidumpId,  extraArgument, QString::number(flagArgument ? 1 : 0)};
}

void ZCrashReportProcess::run(const QString& dumpPath, const QString& minidumpId)
{
    QProcess::startDetached(reporterProgram, Arguments(dumpPath, minidumpId), workingFolder);
}

ZExceptionHandler::ZExceptionHandler(void* context, QObject* parent) : QObject(parent), userContext(context)
{
}

bool ZExceptionHandler::connectReport(QObject* receiver, const char* slot)
{
    // The direct connection runs the slot inside Reported(), so the reporter has been started when
    // that returns. The slot may take fewer arguments than the signal; a signature that does not
    // match gives false.
    return bool(connect(this, SIGNAL(crash_report_dumped(QString, QString, void*, bool)), receiver, slot,
                        Qt::DirectConnection));
}

void ZExceptionHandler::Reported(const QString& dumpPath, const QString& minidumpId, bool succeeded)
{
    Q_EMIT crash_report_dumped(dumpPath, minidumpId, userContext, succeeded);
}

namespace CrashReportingDetail
{
// State::previous is indexed in step with this list, and its size follows from it.
constexpr int Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SignalCount = int(sizeof(Signals) / sizeof(Signals[0]));
constexpr size_t TextSize = 4096;

// Everything the signal path needs, prepared beforehand: it allocates nothing.
struct State
{
    char folder[TextSize] = {};
    char reporter[TextSize] = {};
    char workingFolder[TextSize] = {};
    char product[256] = {};
    char version[128] = {};
    char locale[128] = {};
    char extra[TextSize] = {};
    char idPrefix[64] = {};
    char id[128] = {};
    // Room for the longest case: 4095 bytes of folder, a slash, 127 of id, 4 of ".dmp" and the
    // final zero make 4228 of 4256.
    char path[TextSize + 160] = {};
    int dumpType = 0;
    // Keeps names apart when several reports fall in the same second.
    std::atomic<int> counter{0};
    std::atomic<long> handlingThread{0}; // kernel id of the thread writing a report, 0 when none
    struct sigaction previous[SignalCount];
    std::terminate_handler previousTerminate = nullptr;
    stack_t previousStack{};
    void* stackMemory = nullptr;
    size_t stackSize = 0;
    ZCrashReportProcess* process = nullptr;
    ZExceptionHandler* handler = nullptr;
};

// Null while not installed. The handlers read it, so it may point only to a completely filled
// State.
State* state = nullptr;
// Kept outside State so that it can be set before Install() and outlasts Uninstall().
QString reporterOverride;

void Copy(char* dst, size_t size, const QByteArray& src)
{
    // Longer text is cut to size - 1 bytes, so the final zero always fits; a 200-byte locale name
    // keeps 127.
    const size_t n = qMin(size - 1, size_t(src.size()));
    std::memcpy(dst, src.constData(), n);
    dst[n] = 0;
}

// --- async-signal-safe helpers -------------------------------------------------------
void Put(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        // A short write goes on with the rest and an interrupted one is repeated. Other failures
        // drop the remaining text without telling the caller.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= size_t(n);
    }
}

// Writes v in the given base into buf (at least 24 bytes); returns buf.
char* Number(char* buf, unsigned long long v, unsigned base)
{
    // Digits come out lowest first and are turned round below: 0x1234 is collected as "4321". The
    // largest 64-bit value takes 20 decimal or 16 hexadecimal digits, so the limit of 23 cuts
    // neither.
    char tmp[24];
    int n = 0;
    do {
        const unsigned d = unsigned(v % base);
        tmp[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && n < 23);
    int i = 0;
    while (n > 0)
        buf[i++] = tmp[--n];
    buf[i] = 0;
    return buf;
}

void Append(char* dst, size_t size, const char* src)
{
    // dst must already end in a zero, which is why NextId clears the first byte before it builds a
    // name. Text that does not fit is cut.
    size_t len = std::strlen(dst);
    while (*src && len + 1 < size)
        dst[len++] = *src++;
    dst[len] = 0;
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "none";
    }
}

// Names the next report <prefix>-<pid>-<time>-<n> and its path.
void NextId(State& s)
{
    // Process 4211 gets for its first report something like "<prefix>-4211-1700000000-0".
    // Install() draws a new random prefix and starts the counter at 0 again.
    char num[24];
    s.id[0] = 0;
    Append(s.id, sizeof s.id, s.idPrefix);
    Append(s.id, sizeof s.id, "-");
    Append(s.id, sizeof s.id, Number(num, (unsigned long long)::getpid(), 10));
    Append(s.id, sizeof s.id, "-");
    Append(s.id, sizeof s.id, Number(num, (unsigned long long)::time(nullptr), 10));
    Append(s.id, sizeof s.id, "-");
    Append(s.id, sizeof s.id, Number(num, (unsigned long long)s.counter.fetch_add(1), 10));
    s.path[0] = 0;
    Append(s.path, sizeof s.path, s.folder);
    Append(s.path, sizeof s.path, "/");
    Append(s.path, sizeof s.path, s.id);
    Append(s.path, sizeof s.path, ".dmp");
}

bool WriteReport(State& s, const char* cause, int sig, const void* address, const char* detail)
{
    NextId(s);
    // O_EXCL refuses a name that exists, and mode 0600 keeps the report to this user. On failure
    // s.id is already set, so the reporter can still be given the id.
    const int fd = ::open(s.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One buffer serves all numbers, since each is written out before the next is formed.
    char num[24];
    Put(fd, "Crash report\nproduct: ");
    Put(fd, s.product);
    Put(fd, "\nversion: ");
    Put(fd, s.version);
    Put(fd, "\ncause: ");
    Put(fd, cause);
    Put(fd, "\nsignal: ");
    Put(fd, Number(num, (unsigned long long)sig, 10));
    Put(fd, " (");
    Put(fd, SignalName(sig));
    Put(fd, ")\naddress: 0x");
    Put(fd, Number(num, (unsigned long long)(uintptr_t)address, 16));
    Put(fd, "\npid: ");
    Put(fd, Number(num, (unsigned long long)::getpid(), 10));
    Put(fd, "\ndump type: ");
    Put(fd, Number(num, (unsigned long long)(unsigned)s.dumpType, 10));
    Put(fd, "\nextra: ");
    Put(fd, s.extra);
    if (detail && *detail) {
        Put(fd, "\ndetail: ");
        Put(fd, detail);
    }
    Put(fd, "\n\nbacktrace:\n");
    void* frames[128];
    // Up to 128 frames; the symbols go straight to the descriptor because backtrace_symbols()
    // would allocate.
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    Put(fd, "\nmemory map:\n");
    // The map shows where each module was loaded, which is needed to place the backtrace's
    // addresses.
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(maps, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            ssize_t off = 0;
            while (off < n) {
                const ssize_t w = ::write(fd, buf + off, size_t(n - off));
                if (w <= 0)
                    break;
                off += w;
            }
        }
        ::close(maps);
    }
    ::close(fd);
    // True means that the file was created; failed writes are not counted.
    return true;
}

// Starts the reporter detached (a grandchild in its own session) by its absolute path;
// the environment's PATH plays no part.
void LaunchReporter(State& s)
{
    // Without an absolute path nothing is started.
    if (s.reporter[0] != '/')
        return;
    char flag[2] = {'1', 0};
    char* argv[] = {s.reporter, s.product, s.version, const_cast<char*>(""), s.locale,
                    s.folder,   s.id,      s.extra,   flag,                  nullptr};
    // The middle process exits at once and is reaped below, so the reporter is no child of the
    // dying process and leaves no zombie. The children leave by _exit(), which skips exit handlers
    // and buffers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::setsid();
            if (s.workingFolder[0])
                (void)::chdir(s.workingFolder);
            ::execve(s.reporter, argv, environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    // A failed fork gives -1 and there is nothing to wait for. The wait is short, as the middle
    // process only forks and exits.
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

long CurrentThread()
{
    return long(::syscall(SYS_gettid));
}

// True for the one thread that may write the report. A second thread that crashes
// meanwhile waits for the first to end the process; a crash inside the handler itself
// (the same thread again) falls through to the default action at once.
bool TakeReport(State& s)
{
    long expected = 0;
    // Kernel thread ids are never 0, so 0 can stand for nobody. When the exchange fails, it puts
    // the holder's id into expected, which tells a second thread from a repeated crash in this
    // one. The mark is not cleared again: one State yields one crash report.
    const long self = CurrentThread();
    if (s.handlingThread.compare_exchange_strong(expected, self))
        return true;
    if (expected != self) {
        // Waits 30 seconds at most, in case the first thread hangs.
        for (int i = 0; i < 30; ++i)
            ::sleep(1);
    }
    return false;
}

void OnSignal(int sig, siginfo_t* info, void*)
{
    State* s = state;
    if (s && TakeReport(*s)) {
        WriteReport(*s, "fatal signal", sig, info ? info->si_addr : nullptr, nullptr);
        LaunchReporter(*s);
    }
    // Let the default action end the process the way it would have ended.
    struct sigaction dfl;
    // The signal is blocked while its handler runs, so the raise below takes effect only when this
    // function returns. The handlers found by Install() are not called.
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

[[noreturn]] void OnTerminate()
{
    State* s = state;
    if (s && TakeReport(*s)) {
        // Stays when terminate was called without an exception in flight. Allocating is acceptable
        // here, unlike in OnSignal, because no signal interrupted the code.
        QByteArray text("no active exception");
        if (std::exception_ptr e = std::current_exception()) {
            // Rethrowing is the way to learn the type behind an exception_ptr. ZException is
            // caught first so that its context gets into the text.
            try {
                std::rethrow_exception(e);
            } catch (const ZException& z) {
                text = CrashReporting::ExceptionText(z.Message(), z.Context()).toUtf8();
            } catch (const std::exception& x) {
                text = QByteArray(x.what());
            } catch (...) {
                text = QByteArray("Unknown exception");
            }
        }
        WriteReport(*s, "terminate", 0, nullptr, text.constData());
        LaunchReporter(*s);
    }
    // abort() raises SIGABRT, which would otherwise enter OnSignal.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGABRT, &dfl, nullptr);
    std::abort();
}

// A folder only this user may enter, made inside `parent`; checked after creation so a
// link or someone else's folder planted at the name is never used.
QString PrivateFolder(const QString& parent)
{
    // The user id keeps users who share the parent apart: id 1000 gives "zelvan-crash-1000".
    const QString path = parent + QStringLiteral("/zelvan-crash-%1").arg(::getuid());
    const QByteArray p = QFile::encodeName(path);
    // An existing entry may come from an earlier run, so it goes on to the checks. Only the last
    // level is made; the parent must exist.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    // lstat() looks at the entry itself, so a link fails the directory test even when it points to
    // a folder.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    // A folder left at 0755, say, is narrowed to 0700; if that fails it is not used.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        return QString();
    return path;
}
}

QString CrashReporting::ExceptionText(const QString& message, const QString& context)
{
    // Both markers are filled in one pass, so a "%2" inside the message stays as it is.
    return QStringLiteral("%1 [%2]").arg(message, context);
}

bool CrashReporting::Install(const QString& dumpFolder, const QString& productName, const QString& versionText,
                             const QString& localeName, int dumpType)
{
    using namespace CrashReportingDetail;
    // The old installation goes first, so a failure below leaves none at all.
    if (state)
        Uninstall();
    const QString folder = PrivateFolder(QDir(dumpFolder).absolutePath());
    if (folder.isEmpty())
        return false;

    auto* s = new State;
    const QString reporter = ReporterProgram();
    // Needs the application object, whose folder becomes the reporter's working folder.
    s->process = new ZCrashReportProcess(reporter, QCoreApplication::applicationDirPath(), productName, versionText,
                                         localeName, QString());
    s->handler = new ZExceptionHandler(nullptr);
    s->handler->connectReport(s->process, SLOT(run(QString, QString)));
    // The crash path reads only these plain copies; the QStrings in process serve WriteDumpNow().
    Copy(s->folder, sizeof s->folder, QFile::encodeName(folder));
    Copy(s->reporter, sizeof s->reporter, QFile::encodeName(reporter));
    Copy(s->workingFolder, sizeof s->workingFolder, QFile::encodeName(s->process->workingFolder));
    Copy(s->product, sizeof s->product, productName.toUtf8());
    Copy(s->version, sizeof s->version, versionText.toUtf8());
    Copy(s->locale, sizeof s->locale, localeName.toUtf8());
    Copy(s->idPrefix, sizeof s->idPrefix, QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1());
    s->dumpType = dumpType;

    // backtrace() loads its unwinder on first use; do that now, not inside a crash.
    void* warm[4];
    (void)::backtrace(warm, 4);

    // After a stack overflow the handler has no room on the normal stack. An alternate stack
    // belongs to one thread, so this one serves only the thread that calls Install().
    s->stackSize = size_t(qMax<long>(SIGSTKSZ, 64 * 1024));
    s->stackMemory = ::operator new(s->stackSize);
    stack_t ss{};
    ss.ss_sp = s->stackMemory;
    ss.ss_size = s->stackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, &s->previousStack);

    // Set before the handlers, because a signal may arrive as soon as the first is in place.
    state = s;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &sa, &s->previous[i]);
    s->previousTerminate = std::set_terminate(&OnTerminate);
    return true;
}

void CrashReporting::Uninstall()
{
    using namespace CrashReportingDetail;
    State* s = state;
    if (!s)
        return;
    // Handlers go first, so that no new signal enters OnSignal while the State is being freed.
    for (int i = 0; i < SignalCount; ++i)
        ::sigaction(Signals[i], &s->previous[i], nullptr);
    std::set_terminate(s->previousTerminate);
    // Call this on the thread that ran Install(), since the setting is per thread. Of the saved
    // flags only SS_DISABLE is handed back: it turns the alternate stack off if there was none
    // before.
    stack_t previous = s->previousStack;
    previous.ss_flags &= SS_DISABLE;
    ::sigaltstack(&previous, nullptr);
    state = nullptr;
    ::operator delete(s->stackMemory);
    delete s->handler;
    delete s->process;
    delete s;
}

bool CrashReporting::IsInstalled()
{
    return CrashReportingDetail::state != nullptr;
}

void CrashReporting::SetExtraArgument(const QString& text)
{
    using namespace CrashReportingDetail;
    if (!state)
        return;
    // Two copies: this one for WriteDumpNow(), the buffer for a crash. Each Install() starts with
    // a new State, so the text must be set again after it.
    state->process->extraArgument = text;
    Copy(state->extra, sizeof state->extra, text.toUtf8());
}

bool CrashReporting::WriteDumpNow()
{
    using namespace CrashReportingDetail;
    if (!state)
        return false;
    // As after a crash, the reporter is started also when the report could not be written.
    const bool written = WriteReport(*state, "on request", 0, nullptr, nullptr);
    // Passes the folder, not the file; the reporter gets the file's name through the id.
    // TakeReport is not involved, so this can be repeated and a later crash still gets its report.
    state->handler->Reported(QFile::decodeName(state->folder), QString::fromLatin1(state->id), written);
    return written;
}

QString CrashReporting::ReportFolder()
{
    using namespace CrashReportingDetail;
    return state ? QFile::decodeName(state->folder) : QString();
}

void CrashReporting::SetReporterProgram(const QString& absolutePath)
{
    using namespace CrashReportingDetail;
    // A relative path clears the override, and ReporterProgram() falls back to the file beside the
    // executable.
    reporterOverride = QFileInfo(absolutePath).isAbsolute() ? absolutePath : QString();
    if (state) {
        // Brings both start paths up to date while installed; before that, Install() picks up the
        // override itself.
        state->process->reporterProgram = ReporterProgram();
        Copy(state->reporter, sizeof state->reporter, QFile::encodeName(state->process->reporterProgram));
    }
}

QString CrashReporting::ReporterProgram()
{
    using namespace CrashReportingDetail;
    if (!reporterOverride.isEmpty())
        return reporterOverride;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("ZCrashReporter"));
}
