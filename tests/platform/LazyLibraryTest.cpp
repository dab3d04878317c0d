// Libraries opened at their first call: a missing library gives no functions, and a library
// looked up across the process answers with the symbol the process finds first.
#include "platform/LazyLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LazyLibraryTest, AMissingLibraryGivesNoFunctionsEitherWay) {
    for (const auto lookup : {LazyLibrary::Lookup::library, LazyLibrary::Lookup::process}) {
        LazyLibrary missing("libvantrel-nowhere.so.9", lookup);
        EXPECT_EQ(missing.symbol("cos"), nullptr);
    }
}

TEST(LazyLibraryTest, ALibraryIsOpenedAtItsFirstCallAndItsFunctionsWork) {
    for (const auto lookup : {LazyLibrary::Lookup::library, LazyLibrary::Lookup::process}) {
        LazyLibrary maths("libm.so.6", lookup);
        const auto cosine = maths.function<double(double)>("cos");
        ASSERT_NE(cosine, nullptr);
        EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
        EXPECT_EQ(maths.symbol("vantrel_no_such_function"), nullptr);
    }
}

} // namespace
