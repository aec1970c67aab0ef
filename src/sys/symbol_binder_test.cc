/*
 * Checks LoadFunctions against the C library: a struct built from a list of slot and function
 * names is filled from the first library in a list that loads. One struct asks only for functions
 * that libc exports, the other adds two that it lacks, so success, fallback to a later library and
 * both kinds of failure are covered. Failures are compared by their whole message.
 */
#include "sys/symbol_binder.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

// Declared for their prototypes only: no library defines them.
extern "C" int tarnwick_absent_function(int);
extern "C" int tarnwick_also_absent(int);

namespace tarnwick::sys {
namespace {

#define PRESENT_FUNCTIONS(X) \
  X(length, strlen)          \
  X(process_id, getpid)
struct PresentFunctions {
  TARNWICK_LIBRARY_FUNCTIONS(PRESENT_FUNCTIONS)
};

// A present function comes before two absent ones, so the expected message shows that the first
// gap is named and not the last.
#define PARTLY_ABSENT_FUNCTIONS(X)    \
  X(length, strlen)                   \
  X(absent, tarnwick_absent_function) \
  X(also_absent, tarnwick_also_absent)
struct PartlyAbsentFunctions {
  TARNWICK_LIBRARY_FUNCTIONS(PARTLY_ABSENT_FUNCTIONS)
};

TEST(LoadFunctions, EachSlotHoldsTheFunctionOfItsLine) {
  Result<Loaded<PresentFunctions>> libc = LoadFunctions<PresentFunctions>({"libc.so.6"});
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_EQ(libc->length("four"), 4u);
  EXPECT_EQ(libc->process_id(), getpid());
  EXPECT_EQ(libc->library().soname(), "libc.so.6");
}

TEST(LoadFunctions, TheFirstLibraryThatLoadsIsTaken) {
  Result<Loaded<PresentFunctions>> libc =
      LoadFunctions<PresentFunctions>({"libtarnwick-absent.so.1", "libc.so.6"});
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_EQ(libc->library().soname(), "libc.so.6");
}

TEST(LoadFunctions, ALibraryThatDoesNotLoadIsNamed) {
  Result<Loaded<PresentFunctions>> missing =
      LoadFunctions<PresentFunctions>({"libtarnwick-absent.so.1", "libtarnwick-absent.so.2"});
  ASSERT_FALSE(missing);
  // Neither library loads, yet only the first is reported. The text after the first colon is the
  // dynamic loader's wording, which this comparison depends on.
  EXPECT_EQ(missing.error().message(),
            "cannot load libtarnwick-absent.so.1: libtarnwick-absent.so.1: cannot open shared "
            "object file: No such file or directory");
}

TEST(LoadFunctions, TheFirstMissingFunctionOfTheListIsNamed) {
  Result<Loaded<PartlyAbsentFunctions>> partly =
      LoadFunctions<PartlyAbsentFunctions>({"libc.so.6"});
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error().message(), "libc.so.6: missing symbol tarnwick_absent_function");
}

}  // namespace
}  // namespace tarnwick::sys
