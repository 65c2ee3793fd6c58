// The undo queue as the host meets it: drags by the user and the host's own
// operations interleaved, layer operations with their reverse actions, long
// histories and an emptied queue.
#include "markup_fixture.h"

#include <QTest>

using namespace markuptest;
using orvl::annothost::AnnotHost;
using orvl::annothost::HostPageData;

namespace {

// One call: its status, the host's out flag, and whether the engine still
// had steps to undo before it.
struct Call {
    IsrDefs::ISTAT status;
    int host_must_undo;
};

Call undo(AnnotPageData& data) {
    int out = -1;
    IsrDefs::ISTAT st = data.UndoUserOperation(&out);
    return {st, out};
}

int queue_has_steps(AnnotPageData& data) {
    int out = -1;
    EXPECT_EQ(data.IsAnnotOperQueueEmpty(&out), IsrDefs::OK_STATUS);
    return out;
}

void drag(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    QTest::mouseMove(w, (from + to) / 2);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

} // namespace

TEST_F(MarkupTest, UndoInterleavesDragsAndHostOperations) {
    AnnotPageData::SetAnnotUsageMode(AnnotDefs::MODE_EDITING);
    struct Row {
        const char* what;
        int host_operations; // RegisterAppOper calls on the fresh page
        int drags;           // then drags by the user
        std::vector<Call> calls;
    };
    const Row rows[] = {
        {"two drags after the host's operation",
         1,
         2,
         {{IsrDefs::OK_STATUS, 0}, {IsrDefs::OK_STATUS, 0}, {IsrDefs::OK_STATUS, 1}}},
        {"two host operations on a fresh page",
         2,
         0,
         {{IsrDefs::OK_STATUS, 1},
          {IsrDefs::OK_STATUS, 1},
          {IsrDefs::OK_STATUS, 1},
          {IsrDefs::CALL_ERROR, 1}}},
        {"a fresh page", 0, 0, {{IsrDefs::OK_STATUS, 1}, {IsrDefs::CALL_ERROR, 1}}},
    };
    for (const Row& row : rows) {
        AnnotHost host(400, 300);
        host.Open(dir.file("p.art").c_str(), 0);
        ak::ObjectId rect = add(host.EnginePage(), ak::kShape5, 100, 100, 200, 150);
        host.show();
        for (int i = 0; i < row.host_operations; ++i)
            ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
        for (int i = 0; i < row.drags; ++i)
            drag(&host, QPoint(150 + 10 * i, 125), QPoint(160 + 10 * i, 125));
        EXPECT_EQ(host.EnginePage().Find(rect)->left, 100 + 10 * row.drags) << row.what;
        for (size_t i = 0; i < row.calls.size(); ++i) {
            // The queue has engine steps while drags remain.
            EXPECT_EQ(queue_has_steps(*host.Data()), i < size_t(row.drags) ? 1 : 0)
                << row.what << " call " << i;
            Call c = undo(*host.Data());
            EXPECT_EQ(c.status, row.calls[i].status) << row.what << " call " << i;
            EXPECT_EQ(c.host_must_undo, row.calls[i].host_must_undo) << row.what << " call " << i;
        }
        EXPECT_EQ(host.EnginePage().Find(rect)->left, 100) << row.what;
    }
}

TEST_F(MarkupTest, LayerOperationsUndoInOneCallWithTheirReverseActions) {
    AnnotHost host(400, 300);
    host.Open(dir.file("p.art").c_str(), 0);
    AnnotLayer* layer = host.Data()->PrimaryLayer();
    ak::Page& page = host.EnginePage();
    ak::ObjectId a = add(page, ak::kShape5, 100, 100, 200, 150);
    ak::ObjectId b = add(page, ak::kShape5, 10, 10, 50, 40);
    // An alignment (two moves of the engine) followed by the host's
    // registration: undone in one call, the host has nothing to undo.
    layer->UndoQueue().RecordOperation(AnnotUndoQueue::OPER_ALIGNMENT, nullptr);
    ASSERT_EQ(page.Move(b, 0, 90), ak::kOk);
    ASSERT_EQ(page.Move(a, 0, 0), ak::kOk);
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    Call c = undo(*host.Data());
    EXPECT_EQ(c.status, IsrDefs::OK_STATUS);
    EXPECT_EQ(c.host_must_undo, 0);
    EXPECT_EQ(page.Find(b)->top, 10);
    EXPECT_EQ(page.UndoLevel(), 0);

    // A rotation: the engine's steps are undone, the page size restored and
    // the host told to undo its own rotation.
    layer->UndoQueue().RecordOperation(AnnotUndoQueue::OPER_LAYER,
                                       AnnotReverseAction::RestorePageSize(400, 300));
    ASSERT_EQ(page.Rotate(90), ak::kOk);
    layer->SetImageSize(300, 400);
    ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    c = undo(*host.Data());
    EXPECT_EQ(c.status, IsrDefs::OK_STATUS);
    EXPECT_EQ(c.host_must_undo, 1);
    EXPECT_EQ(layer->ImageWidth(), 400);
    EXPECT_EQ(layer->ImageHeight(), 300);
    EXPECT_EQ(page.Find(a)->left, 100);
    EXPECT_EQ(page.Find(a)->top, 100);

    // Colours put back by a reverse action without engine steps.
    ASSERT_EQ(page.SetLineColor(a, 0x00FF00), ak::kOk);
    layer->UndoQueue().RecordOperation(AnnotUndoQueue::OPER_LAYER,
                                       AnnotReverseAction::RestoreColors({{a, 0x0000FF}}));
    c = undo(*host.Data());
    EXPECT_EQ(c.host_must_undo, 1);
    EXPECT_EQ(page.Find(a)->line_color, 0x0000FFu);

    // Reset: one first mark again.
    ASSERT_EQ(page.Move(a, 5, 5), ak::kOk);
    ASSERT_EQ(host.Data()->ResetAnnotOper(), IsrDefs::OK_STATUS);
    EXPECT_EQ(page.UndoLevel(), 0);
    EXPECT_EQ(layer->UndoQueue().Size(), 1u);
    EXPECT_EQ(undo(*host.Data()).status, IsrDefs::OK_STATUS);
    EXPECT_EQ(undo(*host.Data()).status, IsrDefs::CALL_ERROR);
}

TEST_F(MarkupTest, TenThousandStepsAndAnEmptyQueue) {
    AnnotHost host(400, 300);
    host.Open(dir.file("p.art").c_str(), 0);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
    int host_undos = 0;
    Call c{};
    for (int i = 0; i < 20000; ++i) {
        c = undo(*host.Data());
        if (c.status != IsrDefs::OK_STATUS)
            break;
        host_undos += c.host_must_undo;
    }
    EXPECT_EQ(host_undos, 10001); // every operation and the first mark
    EXPECT_EQ(c.status, IsrDefs::CALL_ERROR);
    EXPECT_EQ(undo(*host.Data()).status, IsrDefs::CALL_ERROR);

    // 10,000 engine steps interleaved with host operations.
    ak::ObjectId a = add(host.EnginePage(), ak::kShape1, 0, 0, 10, 10);
    ASSERT_EQ(host.Data()->ResetAnnotOper(), IsrDefs::OK_STATUS);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(host.EnginePage().Move(a, 1, 0), ak::kOk);
        if (i % 100 == 99) {
            ASSERT_EQ(host.Data()->RegisterAppOper(), IsrDefs::OK_STATUS);
        }
    }
    int steps = 0;
    for (int i = 0; i < 30000; ++i) {
        c = undo(*host.Data());
        if (c.status != IsrDefs::OK_STATUS)
            break;
        steps += c.host_must_undo == 0;
    }
    EXPECT_EQ(c.status, IsrDefs::CALL_ERROR);
    EXPECT_EQ(steps, int(ak::Page::kMaxUndoSteps)); // the engine keeps its newest steps
    int out = -1;
    EXPECT_EQ(host.Data()->IsAnnotOperQueueEmpty(&out), IsrDefs::OK_STATUS);
    EXPECT_EQ(out, 0);
}
