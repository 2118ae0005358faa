// A locale whose decimal separator is a comma, made current for the calling thread, for checks
// that numbers in text read the same under any locale. It takes an installed one, or compiles
// de_DE from the system's locale sources into a temporary folder (Debian's locales package has
// them); without either, reason says why and the check skips.
#ifndef MOTTLE_TESTS_UNIT_COMMA_LOCALE_H
#define MOTTLE_TESTS_UNIT_COMMA_LOCALE_H

#include <string>

#if defined(__GLIBC__)
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define MOTTLE_COMMA_LOCALE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOTTLE_COMMA_LOCALE_LSAN 1
#endif
#endif
#if defined(MOTTLE_COMMA_LOCALE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace testing_support {

class CommaLocale {
  public:
    CommaLocale() {
#if defined(__GLIBC__)
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
            if (use(name)) return;
        }
        char folder[] = "/tmp/mottle-locale-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            reason = "no folder for a locale";
            return;
        }
        made = folder;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + made + "/de_DE.UTF-8' " + ">/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) reason = "cannot run localedef";
        const char* old = std::getenv("LOCPATH");
        const bool hadPath = old != nullptr;
        const std::string oldPath = hadPath ? old : "";
        setenv("LOCPATH", made.c_str(), 1);
        const bool ok = use("de_DE.UTF-8");
        if (hadPath) {
            setenv("LOCPATH", oldPath.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
        if (!ok) reason = "no comma-decimal locale is installed and localedef cannot make de_DE";
#else
        reason = "locales are made with glibc's newlocale only";
#endif
    }
    ~CommaLocale() {
#if defined(__GLIBC__)
        if (locale != nullptr) {
            uselocale(previous);
            freelocale(locale);
        }
        std::error_code ignored;
        if (!made.empty()) std::filesystem::remove_all(made, ignored);
#endif
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const {
        return reason.empty();
    }
    std::string reason;

  private:
#if defined(__GLIBC__)
    bool use(const char* name) {
        // glibc keeps what a locale loads (with LOCPATH, the path too) for the process's life.
#if defined(MOTTLE_COMMA_LOCALE_LSAN)
        __lsan_disable();
#endif
        locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
#if defined(MOTTLE_COMMA_LOCALE_LSAN)
        __lsan_enable();
#endif
        if (l == nullptr) return false;
        if (std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") != 0) {
            freelocale(l);
            return false;
        }
        locale = l;
        previous = uselocale(l);
        reason.clear();
        return true;
    }
    locale_t locale = nullptr;
    locale_t previous = nullptr;
#endif
    std::string made;
};

} // namespace testing_support

#endif // MOTTLE_TESTS_UNIT_COMMA_LOCALE_H
