// The sample library of a fresh program folder.
#include "data/DataFixture.h"

#include "data/Method.h"
#include "methods/SampleLibrary.h"

using namespace fixture;

TEST_F(DataTest, SampleLibraryHasEveryStageTypeAndIsWrittenOnce)
{
    ASSERT_TRUE(FillSampleLibrary(*dm).ok());
    ASSERT_TRUE(FillSampleLibrary(*dm).ok());  // a library already there is left alone
    EXPECT_EQ(Scalar(M(), "select count(*) from methods").toInt(), 4);
    EXPECT_EQ(Scalar(M(), "select count(distinct StageType) from stages").toInt(), 4);
    EXPECT_EQ(Scalar(M(), "select count(*) from akbmethods where used = 0").toInt(), 0);

    // Every method loads with its stages for a model, as the chooser binds it.
    auto models = db::query(M(), "select id from akbmodeles where pos > 0");
    auto methods = db::query(M(), "select id from methods");
    for (const auto &model : models->rows) {
        for (const auto &method : methods->rows) {
            TMethodAKB rec;
            auto r = LoadMethod(M(), method[0].toInt(), model[0].toInt(), rec);
            ASSERT_TRUE(r.ok() && r.value());
            EXPECT_GT(rec.StagesCount(), 0);
            EXPECT_GT(rec.Currency, 0);
            EXPECT_GT(rec.Voltage, 0);
        }
    }
}
