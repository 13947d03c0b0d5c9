; The uninstaller takes the viewer out of "Open with" for .bmp files again.
DeleteRegKey SHCTX "Software\Classes\Applications\bmpviewer.exe"
DeleteRegKey SHCTX "Software\Classes\.bmp\OpenWithList\bmpviewer.exe"
