#include "mainframe_panel.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "board_table.h"
#include "main_frame.h"
#include "text_table.h"

MainframePanel::MainframePanel(MainFrame* frame, int boardCount)
    : wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel"),
      frame_(frame) {
    if (boardCount < 1) return;
    for (int i = 0; i < boardCount; ++i) {
        KV_BOARD_IDENTIFIER record;
        if (boards::GetBoardRecord(i, &record) != 0) break;
        labels_.push_back(boards::Label(record.name, record.boardNumber, record.instance));
    }
    wxArrayString items;
    for (const auto& label : labels_) items.Add(wxString::FromUTF8(label));

    const int width = frame->GetSize().x;
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(width * 42 / 100, -1), items,
                          wxLB_SINGLE);
    // 42 % of the frame, or wider when a label would be cut off.
    const int labelWidth = std::min(list_->GetBestSize().x, width - 30);
    if (labelWidth > width * 42 / 100) list_->SetMinSize(wxSize(labelWidth, -1));
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                           wxSize(width * 50 / 100, -1), wxTE_READONLY, wxDefaultValidator,
                           "text");
    text_->Disable();
    button_ = new wxButton(this, wxID_ANY, GetText(68), wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "button");
    button_->Disable();

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(button_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(list_, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    column->Add(row, 0, wxALL, 10);
    SetSizer(column);

    // GTK selects the first row when the list gets the focus, and does so before the row a
    // click selects: only selections made by the user's mouse or keys count, and the board
    // is taken once the click is over.
    list_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        userInput_ = true;
        event.Skip();
    });
    list_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        userInput_ = true;
        event.Skip();
    });
    list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        if (!userInput_) {
            list_->SetSelection(lastSelected_);
            return;
        }
        if (selectionPending_) return;
        selectionPending_ = true;
        CallAfter([this] {
            selectionPending_ = false;
            userInput_ = false;
            const int selected = list_->GetSelection();
            if (selected != wxNOT_FOUND) frame_->SelectBoard(selected);
            // Not taken (cancelled or failed): a click on the same row starts again.
            if (list_->GetSelection() != lastSelected_) list_->SetSelection(lastSelected_);
        });
    });
    button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame_->ChangeCamera(); });
}
