#include <gtest/gtest.h>

#include "app/Catalogue.h"

TEST(Catalogue, Placeholder) { EXPECT_EQ(CatalogueText(0, 5), "Exit"); }
