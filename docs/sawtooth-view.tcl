gtkwave::addSignalsFromList [list program.Xosc program.a]
gtkwave::/Edit/UnHighlight_All
gtkwave::highlightSignalsFromList [list {program.a[15:0]}]
gtkwave::/Edit/Data_Format/Signed_Decimal
gtkwave::/Edit/Data_Format/Analog/Step
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/Insert_Analog_Height_Extension
gtkwave::/Edit/UnHighlight_All
gtkwave::setZoomRangeTimes 0 2500
gtkwave::setMarker 500
