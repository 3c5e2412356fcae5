// The result rows: what each row shows and which of its controls work in
// each state, the offset field's reading of typed text, the review edits
// through the controls, and the list's incremental updates.

#include <QAction>
#include <QCheckBox>
#include <QLabel>

#include <cmath>

#include "quenlar/model/ClipResult.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/OffsetField.hpp"
#include "quenlar/ui/PlainText.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/Toolbar.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

// After a run: a synchronized and trusted (ready), c probable (to confirm),
// b without a match.
class ResultsSectionTests : public WindowFixture {
  protected:
    // It has more decimals than the three the field shows, so a stored 41.28047 can be told from a
    // 41.28 read back from the text.
    static constexpr double probableOffset = 41.28047;

    // The base SetUp() comes first because it prepares the app that the import needs. The order of
    // the ids is asserted here since a fatal failure in SetUp() keeps the test body from running
    // on unexpected rows.
    void SetUp() override {
        WindowFixture::SetUp();
        importAndRunToThreeRows(probableOffset);
        ASSERT_EQ(ids(), (std::vector<std::string>{"audio-1-1", "audio-2-1", "audio-3-1"}));
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const ClipResult& row : model().results())
            out.push_back(row.id);
        return out;
    }
    // An unknown id gives the size of the list, one past the last index, so the at() calls in
    // row() and widget() throw instead of reading out of range.
    std::size_t indexOf(const std::string& id) const {
        for (std::size_t i = 0; i < model().results().size(); ++i)
            if (model().results()[i].id == id)
                return i;
        return model().results().size();
    }
    // The reference points into the model's own results, so look the row up again after a change;
    // values to compare later, such as a note, are copied first.
    const ClipResult& row(const std::string& id) const { return model().results().at(indexOf(id)); }
    // The index comes from the model, so this holds only while the section keeps its row widgets
    // in the order of the results.
    ResultRow* widget(const std::string& id) const { return view().resultsSection()->rows().at(indexOf(id)); }
    Model& model() const { return app->model(); }
    ContentView& view() const { return app->contentView(); }

    // An ASSERT cannot be used in a function that returns a value, so a missing child is reported
    // with EXPECT and its name.
    template <class T> static T* part(ResultRow* row, const char* name) {
        T* found = row->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Types `text` over the row's offset, and leaves the edit open.
    OffsetField* typeUncommitted(const std::string& id, const QString& text) {
        // Selecting everything makes the first key replace the old text. With no Return and no
        // change of focus, the model still has its former offset afterwards.
        OffsetField* field = widget(id)->offsetField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        return field;
    }
    // Types `text` over the row's offset and presses Return.
    void type(const std::string& id, const QString& text) {
        QTest::keyClick(typeUncommitted(id, text), Qt::Key_Return);
    }
};

// The colour of the row's outline at the middle of its top edge.
QColor outlineColour(ResultRow* row) {
    // grab() renders the widget even if the window is not shown. The middle is taken from the
    // image and not from the widget, as the two widths differ on a scaled display.
    const QImage image = row->grab().toImage();
    return image.pixelColor(image.width() / 2, 0);
}

// Each channel may differ by up to 3, so 100 matches 103 but not 104, which leaves room for
// rounding in the blended colours. Alpha is not compared.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// The expected colours are blended from the theme's own, so they follow a change of palette; only
// the shares 0.17 and 0.3 have to agree with what the row paints.
const QColor readyOutline = Atelvo::over(Atelvo::ink(), 0.17, Atelvo::panel());
const QColor reviewOutline = Atelvo::over(Atelvo::warning(), 0.3, Atelvo::panel());

TEST_F(ResultsSectionTests, RowsShowTheirClipAndMatch) {
    ResultsSection* section = view().resultsSection();
    EXPECT_EQ(section->accessibleName(), "Analyzed Clips");
    ASSERT_EQ(section->rows().size(), 3u);
    // The window is not shown in this test. isVisibleTo() tells whether the section would appear
    // if the view did, where isVisible() would be false.
    EXPECT_TRUE(section->isVisibleTo(&view()));

    ResultRow* ready = widget("audio-1-1");
    const ClipResult& a = row("audio-1-1");
    EXPECT_EQ(part<QCheckBox>(ready, "include")->accessibleName(), "Include in Alignment");
    // The box has no visible caption; its purpose is given only through the accessible name above.
    EXPECT_TRUE(part<QCheckBox>(ready, "include")->text().isEmpty());
    EXPECT_EQ(part<QLabel>(ready, "trackChip")->text(), QString::fromStdString(a.trackLabel));
    auto* name = part<ElidedLabel>(ready, "name");
    EXPECT_EQ(name->fullText(), QString::fromStdString(a.name));
    EXPECT_EQ(name->maxLines(), 1);
    EXPECT_EQ(name->toolTip(), QString::fromStdString(a.source.string()));
    EXPECT_EQ(part<QLabel>(ready, "sourceRange")->text(), "Source 0.00–20.00 sec");
    EXPECT_EQ(part<SymbolLabel>(ready, "status")->text(), "Ready");
    EXPECT_EQ(part<SymbolLabel>(ready, "status")->colour(), Atelvo::accent());
    // The methods stand apart from the reasons in the shown note.
    auto* note = part<ElidedLabel>(ready, "note");
    // The stored note is asserted first because the two checks below depend on its form: the label
    // shows what follows the " · ", while the tooltip keeps the whole note.
    ASSERT_EQ(a.note, "fingerprint + waveform · Methods agree; Strong peak");
    EXPECT_EQ(note->fullText(), "Methods agree; Strong peak");
    EXPECT_EQ(note->toolTip(), QString::fromStdString(a.note));
    EXPECT_EQ(note->maxLines(), 3);
    EXPECT_EQ(part<QLabel>(ready, "score")->text(), "0.94");
    EXPECT_EQ(part<QWidget>(ready, "scoreBlock")->toolTip(), "Audio evidence score, not a probability.");
    // An offset of 10 is written with three decimals.
    EXPECT_EQ(ready->offsetField()->text(), "10.000");
    EXPECT_EQ(ready->offsetField()->placeholderText(), "Offset in seconds");
    auto* play = part<AtelvoButton>(ready, "play");
    EXPECT_EQ(play->accessibleName(), "Review audio: " + QString::fromStdString(a.name));
    EXPECT_EQ(play->toolTip(), "Compare the source audio with the reference");
    EXPECT_TRUE(near(outlineColour(ready), readyOutline));

    ResultRow* unmatched = widget("audio-2-1");
    EXPECT_EQ(part<SymbolLabel>(unmatched, "status")->text(), "Needs Review");
    EXPECT_EQ(part<SymbolLabel>(unmatched, "status")->colour(), Atelvo::warning());
    EXPECT_TRUE(near(outlineColour(unmatched), reviewOutline));
}

TEST_F(ResultsSectionTests, ControlsFollowTheRowAndTheWork) {
    // Include, offset and play enabled; Confirm shown; Confirm enabled.
    using Controls = std::array<bool, 5>;
    // The widget is looked up on each call, and Confirm's visibility is asked relative to its row
    // because the window is not shown here.
    auto controls = [this](const std::string& id) {
        ResultRow* r = widget(id);
        return Controls{part<QCheckBox>(r, "include")->isEnabled(), r->offsetField()->isEnabled(),
                        part<AtelvoButton>(r, "play")->isEnabled(),
                        part<AtelvoButton>(r, "confirm")->isVisibleTo(r),
                        part<AtelvoButton>(r, "confirm")->isEnabled()};
    };
    // Confirm being shown and being enabled are separate facts: on a ready row it is hidden but
    // still enabled, hence false and then true.
    EXPECT_EQ(controls("audio-1-1"), (Controls{true, true, true, false, true})) << "trusted and ready";
    EXPECT_EQ(controls("audio-3-1"), (Controls{true, true, true, true, true})) << "probable";
    EXPECT_EQ(controls("audio-2-1"), (Controls{false, false, false, false, true})) << "no reference clip";

    // The row is copied, changed and handed back through updateResult(), so the widget refreshes
    // as it would for any edit. With a NaN offset, Include and Confirm go off, but the field stays
    // enabled and empty so a number can still be typed.
    ClipResult nonFinite = row("audio-3-1");
    nonFinite.offset = std::nan("");
    model().updateResult(indexOf("audio-3-1"), nonFinite);
    EXPECT_EQ(controls("audio-3-1"), (Controls{false, true, true, true, false})) << "non-finite offset";
    EXPECT_EQ(widget("audio-3-1")->offsetField()->text(), "");

    // Play asks for the reference file, the others for the reference clip.
    ClipResult fileOnly = row("audio-3-1");
    // The copy still carries the NaN from the step above, so a finite offset is put back; what is
    // left to switch controls off is the missing recorderID.
    fileOnly.offset = 3;
    fileOnly.recorderID.reset();
    model().updateResult(indexOf("audio-3-1"), fileOnly);
    EXPECT_EQ(controls("audio-3-1"), (Controls{false, false, true, false, true})) << "a file, no clip";

    // The relink stays blocked until the stop below, so the busy state lasts through both checks.
    startBlockedRelink(model());
    EXPECT_EQ(controls("audio-1-1"), (Controls{false, false, false, false, false})) << "busy";
    EXPECT_EQ(controls("audio-2-1"), (Controls{false, false, false, false, false})) << "busy";
    QSignalSpy ended(&model(), &Model::jobEnded);
    model().stop();
    ASSERT_TRUE(waitForJobEnd(ended));
    // These are the same values as before the job, so a row must get its controls back once the
    // work ends.
    EXPECT_EQ(controls("audio-1-1"), (Controls{true, true, true, false, true})) << "after the work";
}

TEST_F(ResultsSectionTests, OffsetFieldReadsTheUsersLocale) {
    showWindow();
    // Child widgets without a locale of their own inherit the view's. Romanian writes the decimal
    // mark as a comma and groups digits with a dot, so both differ from the text shown before.
    view().setLocale(QLocale(QLocale::Romanian, QLocale::Romania));
    OffsetField* field = widget("audio-1-1")->offsetField();
    EXPECT_EQ(field->text(), "10,000") << "shown again in the new locale";
    const std::string note = row("audio-1-1").note;

    // Infinity and NaN are refused like plain words, and so is a number with a group separator. A
    // refusal must restore the text and leave the offset, the trust and the note as they were.
    for (const char* rejected : {"inf", "-inf", "nan", "abc", "1.234,5", ""}) {
        type("audio-1-1", rejected);
        EXPECT_EQ(field->text(), "10,000") << rejected;
        EXPECT_EQ(row("audio-1-1").offset, 10) << rejected;
        EXPECT_TRUE(row("audio-1-1").trusted) << rejected;
        EXPECT_EQ(row("audio-1-1").note, note) << rejected;
    }

    // The value is read as -1234.5 and shown again as -1234,500. An accepted edit also replaces
    // the note and clears the trust, which turns a ready row back into one that needs review and
    // brings up Confirm.
    type("audio-1-1", "-1234,5");
    EXPECT_EQ(row("audio-1-1").offset, -1234.5);
    EXPECT_EQ(field->text(), "-1234,500") << "no group separator";
    EXPECT_EQ(row("audio-1-1").note, offsetEditedNote);
    EXPECT_FALSE(row("audio-1-1").trusted);
    EXPECT_EQ(part<SymbolLabel>(widget("audio-1-1"), "status")->text(), "Needs Review");
    EXPECT_TRUE(part<AtelvoButton>(widget("audio-1-1"), "confirm")->isVisibleTo(widget("audio-1-1")));
    EXPECT_EQ(part<ElidedLabel>(widget("audio-1-1"), "note")->fullText(), offsetEditedNote);

    type("audio-1-1", "2,5");
    EXPECT_EQ(row("audio-1-1").offset, 2.5);
    EXPECT_EQ(field->text(), "2,500");
    // The same field object must survive both commits; a rebuilt row would lose the focus checked
    // next.
    EXPECT_EQ(field, widget("audio-1-1")->offsetField()) << "refreshed in place";
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(ResultsSectionTests, LeavingAnUntouchedFieldChangesNothing) {
    showWindow();
    // Confirming first gives the row a reviewed flag and a note that a wrongly committed offset
    // would replace, so such a commit cannot go unseen.
    part<AtelvoButton>(widget("audio-3-1"), "confirm")->click();
    ASSERT_TRUE(row("audio-3-1").reviewed);
    OffsetField* field = widget("audio-3-1")->offsetField();
    EXPECT_EQ(field->text(), "41.280");

    // Focus in and out; then the shown rounding typed back.
    field->setFocus();
    // Moving to another row's field takes the focus from the first one, which is where a pending
    // edit would be handed on.
    widget("audio-1-1")->offsetField()->setFocus();
    ASSERT_FALSE(field->hasFocus());
    // The typed text equals the shown one, so it does not count as an edit. Reading it as a number
    // would cut the stored 41.28047 to 41.28 and undo the review.
    type("audio-3-1", "41.280");
    EXPECT_EQ(row("audio-3-1").offset, probableOffset);
    EXPECT_TRUE(row("audio-3-1").reviewed);
    EXPECT_EQ(row("audio-3-1").note, confirmedNote);
}

TEST_F(ResultsSectionTests, EscapeTakesBackAnEditInTheOffsetField) {
    showWindow();
    const std::string note = row("audio-3-1").note;
    // The edit is left open, so Escape has something to take back; the field must return to the
    // model's value and keep the focus.
    OffsetField* field = typeUncommitted("audio-3-1", "12.5");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "41.280");
    EXPECT_TRUE(field->hasFocus());

    // Neither leaving the field nor a command hands anything on.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_FALSE(field->hasFocus());
    // The field has already lost the focus by now, so this covers the second way a leftover edit
    // could reach the model.
    view().commitPendingEdit();
    EXPECT_EQ(row("audio-3-1").offset, probableOffset);
    EXPECT_EQ(row("audio-3-1").note, note);
}

TEST_F(ResultsSectionTests, ConfirmAndIncludeEditTheRow) {
    // The pointer is kept through the whole test and compared after the confirm, since later
    // checks read the same widget and expect it to be updated, not replaced.
    ResultRow* probable = widget("audio-3-1");
    EXPECT_TRUE(near(outlineColour(probable), reviewOutline));
    part<AtelvoButton>(probable, "confirm")->click();
    EXPECT_EQ(widget("audio-3-1"), probable) << "refreshed in place";
    EXPECT_TRUE(row("audio-3-1").isReady());
    EXPECT_EQ(part<SymbolLabel>(probable, "status")->text(), "Ready");
    EXPECT_FALSE(part<AtelvoButton>(probable, "confirm")->isVisibleTo(probable));
    EXPECT_EQ(part<ElidedLabel>(probable, "note")->fullText(), confirmedNote);
    EXPECT_TRUE(near(outlineColour(probable), readyOutline));

    auto* include = part<QCheckBox>(probable, "include");
    // Leaving a row out makes it need review again, although it was confirmed. Including it once
    // more makes it ready without a second confirm, so the review has to outlast the exclusion.
    include->click();
    EXPECT_FALSE(row("audio-3-1").includeInXML);
    EXPECT_FALSE(include->isChecked());
    EXPECT_EQ(row("audio-3-1").note, confirmedNote) << "excluding keeps the note";
    EXPECT_EQ(part<SymbolLabel>(probable, "status")->text(), "Needs Review");
    include->click();
    EXPECT_TRUE(row("audio-3-1").isReady());
}

TEST_F(ResultsSectionTests, ChangesAndAppendsKeepTheOtherRows) {
    showWindow();
    // A typed, uncommitted offset keeps its field, focus and text while
    // another row changes.
    OffsetField* field = typeUncommitted("audio-1-1", "7.25");
    model().confirm("audio-3-1");
    EXPECT_EQ(widget("audio-1-1")->offsetField(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "7.25");

    // A run appends its rows one by one: each append adds one widget and
    // keeps those already there.
    std::vector<ResultRow*> seen;
    bool kept = true;
    // The connection ends with this object. It is declared after seen and kept, so it is destroyed
    // before them and the lambda cannot run with dangling references.
    QObject context;
    QObject::connect(&model(), &Model::resultAppended, &context, [&](qsizetype index) {
        const std::vector<ResultRow*>& rows = view().resultsSection()->rows();
        // The index counts from zero, so after the append at index 2 there must be three widgets,
        // the first two being those seen before. The size test comes first and keeps std::equal
        // from reading past the end of rows. One failure leaves kept false for good.
        kept = kept && rows.size() == static_cast<std::size_t>(index) + 1 &&
               std::equal(seen.begin(), seen.end(), rows.begin());
        seen = rows;
    });
    runToEnd();
    // Without this count, kept would stay true even if no append had been signalled.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(kept);
}

TEST_F(ResultsSectionTests, CommandsSeeTheOffsetBeingTyped) {
    showWindow();
    typeUncommitted("audio-1-1", "11.5");
    // Typing alone must not change the model; otherwise the checks after the command would prove
    // nothing.
    ASSERT_EQ(row("audio-1-1").offset, 10);
    // trigger() runs the action without moving the focus, so the offset cannot have been committed
    // by the field losing it; the command has to fetch it.
    app->exportXMLAction()->trigger();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(row("audio-1-1").offset, 11.5);
    // No clip counts as aligned: the edit just took the trust from the first row, the second has
    // no match and the third was never confirmed, which gives 0 and 3.
    EXPECT_EQ(panels->saveRequests.back().message,
              "0 clips aligned · 3 unmatched at the end. The reference remains locked.");

    // The toolbar's button too; click() keeps the focus in the field.
    typeUncommitted("audio-1-1", "12.5");
    view().toolbar()->findChild<AtelvoButton*>("exportButton")->click();
    ASSERT_EQ(panels->saveRequests.size(), 2u);
    EXPECT_EQ(row("audio-1-1").offset, 12.5);
}

} // namespace
} // namespace quenlar::testing
