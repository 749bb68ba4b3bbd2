/* Vellumcraft window skin: a Qt style sheet. Sizes and positions stay the window's own; the
   skin only paints. Dialog and tool tip rules stand apart so that the skin's flags can leave
   them out. */

#Form1 {
    background-color: #eef2f7;
}

QWidget {
    color: #1d2733;
}

QPushButton {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e6ecf3);
    border: 1px solid #a9b7c8;
    border-radius: 4px;
    padding: 0 8px;
}
QPushButton:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d8e6f5);
    border-color: #1f6fb2;
}
QPushButton:pressed {
    background-color: #cddff2;
}
QPushButton:focus {
    border-color: #1f6fb2;
}
QPushButton:disabled {
    color: #8a96a3;
    background-color: #edf0f3;
    border-color: #c8d0d9;
}
#PushButton2 {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2b7fc4, stop:1 #1f6fb2);
    border-color: #185a91;
    color: white;
    font-weight: bold;
}
#PushButton2:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a8dd1, stop:1 #2478bd);
}
#PushButton2:pressed {
    background-color: #185a91;
}

QTreeView {
    background-color: white;
    alternate-background-color: #f5f8fb;
    border: 1px solid #a9b7c8;
    border-radius: 4px;
    selection-background-color: #1f6fb2;
    selection-color: white;
}
QHeaderView {
    background-color: #e3e9f0;
}
QHeaderView::section {
    background-color: #e3e9f0;
    border: none;
    border-bottom: 1px solid #a9b7c8;
    border-right: 1px solid #c8d0d9;
    padding: 2px 6px;
    font-weight: bold;
}

QLineEdit {
    background-color: white;
    border: 1px solid #a9b7c8;
    border-radius: 3px;
    padding: 0 4px;
    selection-background-color: #1f6fb2;
}
QLineEdit:focus {
    border-color: #1f6fb2;
}
QLineEdit:disabled {
    background-color: #edf0f3;
    color: #8a96a3;
}

QGroupBox {
    background-color: transparent;
    border: 1px solid #b9c6d4;
    border-radius: 5px;
    margin-top: 7px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 8px;
    padding: 0 4px;
    color: #1f6fb2;
    font-weight: bold;
}
QGroupBox:disabled {
    border-color: #d3dae2;
}

QRadioButton {
    background-color: transparent;
    spacing: 6px;
}
QRadioButton::indicator {
    width: 11px;
    height: 11px;
    border: 1px solid #7d8fa3;
    border-radius: 6px;
    background-color: white;
}
QRadioButton::indicator:hover {
    border-color: #1f6fb2;
}
QRadioButton::indicator:checked {
    background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,
                                      stop:0 #1f6fb2, stop:0.45 #1f6fb2, stop:0.55 white, stop:1 white);
    border-color: #1f6fb2;
}

QProgressBar {
    background-color: white;
    border: 1px solid #a9b7c8;
    border-radius: 4px;
    text-align: center;
}
QProgressBar::chunk {
    background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6fb1e6, stop:1 #2b7fc4);
    border-radius: 3px;
}

QScrollBar:vertical {
    background: #f0f3f7;
    width: 12px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #b9c6d4;
    border-radius: 4px;
    min-height: 24px;
    margin: 2px;
}
QScrollBar:horizontal {
    background: #f0f3f7;
    height: 12px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: #b9c6d4;
    border-radius: 4px;
    min-width: 24px;
    margin: 2px;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}

QToolTip {
    background-color: #fffbe6;
    color: #1d2733;
    border: 1px solid #c9b458;
    padding: 3px;
}

QMessageBox, QFileDialog {
    background-color: #eef2f7;
}
