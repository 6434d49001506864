// MainframePanel: the board list, the selected camera's name and the "Change Camera"
// button, filling the main frame.
#pragma once

#include <wx/panel.h>

#include <string>
#include <vector>

class MainFrame;
class wxButton;
class wxListBox;
class wxTextCtrl;

class MainframePanel : public wxPanel {
public:
    // Lists the boards of the identifier table; with no board the panel stays empty.
    MainframePanel(MainFrame* frame, int boardCount);

    wxListBox* BoardList() const { return list_; }
    wxTextCtrl* CameraText() const { return text_; }
    wxButton* ChangeButton() const { return button_; }
    const std::vector<std::string>& Labels() const { return labels_; }
    int LastSelected() const { return lastSelected_; }
    void SetLastSelected(int index) { lastSelected_ = index; }

private:
    wxButton* button_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxListBox* list_ = nullptr;
    MainFrame* frame_;
    std::vector<std::string> labels_;
    int lastSelected_ = -1;
    bool userInput_ = false;        // a click or key reached the list
    bool selectionPending_ = false;  // the selection is taken after the click
};
