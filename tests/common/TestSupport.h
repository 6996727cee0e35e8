#pragma once
// Small helpers shared by the test suites.
#include <QtCore/QString>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <cstdint>

// A private scratch folder removed when the test ends.
class ScratchDir
{
public:
    ScratchDir() : m_dir(QDir::tempPath() + "/quillis-test-XXXXXX") {}
    bool IsValid() const { return m_dir.isValid(); }
    QString Path() const { return m_dir.path(); }
    QString File(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// A well-mixed 64-bit value of x (the splitmix64 finaliser): reproducible noise for
// test content.
inline uint64_t Mix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

namespace TestSupport
{
// True in the sanitized build (preset asan). That build runs the same tests as the
// optimised one, but the heaviest of them at smaller sizes (fewer frames, smaller
// rigs): the sanitizers look for memory and UB faults, which do not need full-size
// content, and run many times slower.
constexpr bool Sanitized()
{
#if defined(QUILLIS_SANITIZED) || defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// `full` in the optimised build, `sanitized` in the sanitized one:
//   const int frames = TestSupport::SizeFor(120, 24);
template <typename T>
constexpr T SizeFor(T full, T sanitized)
{
    return Sanitized() ? sanitized : full;
}
} // namespace TestSupport
