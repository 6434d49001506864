/*
 * Asks for the raw values shown black and white and hands them back through GetRange. The fields
 * start with the range given to the constructor, and OnOk replaces range_ only when both numbers
 * pass, so after Cancel or a refusal the old range still stands.
 */
#include "range_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialog_rules.h"
#include "text_table.h"
#include "ui_hooks.h"

CRangeDialog::CRangeDialog(wxWindow* parent, pixels::Range range, unsigned maximum)
    : wxDialog(parent, wxID_ANY, "Display range", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog"),
      range_(range),
      maximum_(maximum) {
    low_ = new wxTextCtrl(this, kLowId, wxString::Format("%u", range.low), wxDefaultPosition,
                          wxSize(90, -1), 0, wxTextValidator(wxFILTER_DIGITS));
    high_ = new wxTextCtrl(this, kHighId, wxString::Format("%u", range.high), wxDefaultPosition,
                           wxSize(90, -1), 0, wxTextValidator(wxFILTER_DIGITS));
    auto* grid = new wxFlexGridSizer(2, 8, 8);
    grid->Add(new wxStaticText(this, wxID_ANY, "Black at"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(low_);
    grid->Add(new wxStaticText(this, wxID_ANY, "White at"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(high_);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 0, wxALL, 12);
    top->Add(new wxStaticText(this, wxID_ANY, wxString::Format("Raw values 0 to %u", maximum)), 0,
             wxLEFT | wxRIGHT, 12);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    Centre();
    // This handler takes the place of the dialog's own OK handling: it does not skip the event, so
    // a refused value keeps the dialog open.
    Bind(wxEVT_BUTTON, &CRangeDialog::OnOk, this, wxID_OK);
}

void CRangeDialog::OnOk(wxCommandEvent&) {
    const auto low = ParseInt(low_->GetValue().utf8_string());
    const auto high = ParseInt(high_->GetValue().utf8_string());
    const auto refuse = [&](wxTextCtrl* field, double minimum, double maximum) {
        cfgui::Message(wxString::FromUTF8(RangeMessage(minimum, maximum)), GetText(33),
                       wxOK | wxICON_ERROR, this);
        field->SetFocus();
        field->SelectAll();
    };
    // Black must stay below the maximum to leave room for a white above it: with 1023 it may be 0
    // to 1022.
    if (!low || *low < 0 || unsigned(*low) >= maximum_) return refuse(low_, 0, maximum_ - 1);
    // low has passed by now, so it can set the lower limit: black at 100 allows white from 101. A
    // high above low is also positive, which makes the cast to unsigned exact.
    if (!high || *high <= *low || unsigned(*high) > maximum_)
        return refuse(high_, *low + 1, maximum_);
    range_ = {unsigned(*low), unsigned(*high)};
    EndModal(wxID_OK);
}
