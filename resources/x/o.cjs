/* Scrivolt's grey skin: a Qt style sheet, applied to the main window when this file
   is present beside the program. Delete the file to get the plain white design.
   Every rule that sets a background sets the text colour with it (and the other way
   round), so that the skin reads the same under a dark desktop scheme. */

#Form1 {
    background-color: #e4e6e9;
}

QGroupBox#Frame3 {
    background-color: #e4e6e9;
    border: 1px solid #b4b9c0;
    border-radius: 4px;
    margin-top: 9px;
    padding-top: 4px;
}

QGroupBox#Frame3::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 8px;
    padding: 0 4px;
    color: #30343a;
}

QFrame#Frame4 {
    background-color: #eceef0;
    border: 1px solid #c3c7cd;
    border-radius: 3px;
}

QRadioButton {
    background-color: transparent;
    color: #202328;
    spacing: 6px;
}

QRadioButton::indicator {
    width: 12px;
    height: 12px;
    border: 1px solid #7d848c;
    border-radius: 7px;
    background-color: #ffffff;
}

QRadioButton::indicator:hover {
    border-color: #5a7394;
}

QRadioButton::indicator:checked {
    background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                                      stop:0 #2f5b8a, stop:0.5 #2f5b8a, stop:0.6 #ffffff, stop:1 #ffffff);
}

QRadioButton:disabled, QLineEdit:disabled {
    color: #8d9299;
}

QPushButton {
    color: #202328;
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfbfc, stop:1 #d9dce0);
    border: 1px solid #9da3ab;
    border-radius: 4px;
    padding: 2px 8px;
}

QPushButton:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e5e8eb);
    border-color: #6f7882;
}

QPushButton:pressed {
    background-color: #c9cdd2;
}

QPushButton:focus {
    border-color: #5a7394;
}

QPushButton:disabled {
    color: #9ba0a6;
    background-color: #e2e4e7;
    border-color: #c3c7cd;
}

QLineEdit {
    color: #202328;
    background-color: #ffffff;
    border: 1px solid #a7adb5;
    border-radius: 3px;
    padding: 1px 4px;
    selection-background-color: #5a7394;
    selection-color: #ffffff;
}

QLineEdit:disabled {
    background-color: #e9ebed;
}

QTreeWidget#ListView1 {
    color: #202328;
    background-color: #ffffff;
    alternate-background-color: #f3f4f6;
    border: 1px solid #a7adb5;
    selection-background-color: #5a7394;
    selection-color: #ffffff;
}

QHeaderView::section {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f5f6, stop:1 #dcdfe3);
    color: #30343a;
    border: none;
    border-right: 1px solid #b4b9c0;
    border-bottom: 1px solid #b4b9c0;
    padding: 3px 6px;
}

QProgressBar#ProgressBar1 {
    background-color: #f4f5f6;
    border: 1px solid #a7adb5;
    border-radius: 3px;
    color: #202328;
    text-align: center;
}

QProgressBar#ProgressBar1::chunk {
    background-color: #8fa3bd;
    border-radius: 2px;
}
