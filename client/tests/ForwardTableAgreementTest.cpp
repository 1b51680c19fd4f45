// The client's forwarding rows against the manager's forwarding table: the same procedure,
// sub-operation and argument record type on both sides, wherever the manager decodes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ExportTable.h"
#include "ForwardTable.h"

namespace {

using selvane::ExportRow;
using selvane::ExportShape;

// Rows the manager takes without a forwarding row of its own: the multifunction-print family
// (procedure 29 does nothing) and the scan job list, which it decodes and drops.
bool ManagerHasNoRow(const ExportRow& row) {
    return row.procedure == 29 || (row.procedure == 17 && row.subOperation == 5);
}

TEST(ForwardTableAgreementTest, EveryClientRowMatchesTheManagersRow) {
    std::set<std::pair<int, int>> client;
    for (const ExportRow& row : selvane::ExportRows()) {
        if (row.shape != ExportShape::Record && row.shape != ExportShape::NoRecord) continue;
        SCOPED_TRACE(row.name);
        client.insert({row.procedure, row.subOperation});
        const trellan::ForwardRow* manager = trellan::FindForwardRow(row.procedure, row.subOperation);
        if (ManagerHasNoRow(row)) {
            EXPECT_EQ(manager, nullptr);
            continue;
        }
        ASSERT_NE(manager, nullptr);
        if (row.typeName) {
            ASSERT_NE(manager->argument.name, nullptr);
            EXPECT_EQ(std::string(manager->argument.name), row.typeName);
        } else {
            EXPECT_EQ(manager->argument.coder, nullptr) << "the manager decodes a record the client never sends";
        }
    }
    // And the other way: no manager row that no export reaches (28, the NVM load, has its own).
    for (const trellan::ForwardRow& row : trellan::ForwardRows()) {
        if (row.procedure == 28) continue;
        EXPECT_TRUE(client.count({row.procedure, row.subOperation}))
            << "procedure " << row.procedure << " sub-operation " << row.subOperation;
    }
}

}  // namespace
