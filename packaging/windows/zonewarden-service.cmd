@echo off
rem Runs zonewarden.exe, which lies beside this file, with this file's arguments, and
rem starts it again 30 seconds after it ends with status 1 (the service out of reach, or
rem a connection that died: a new one brings the marker record again) or -2 (no name
rem service yet, as at logon before the network is up). -1 is a bad command line or
rem settings file, which waiting does not mend; any other status (0, a crash) is not the
rem program's own, and this file ends with it too, for the Task Scheduler to show.
rem   zonewarden-service.cmd auto
rem ZONEWARDEN_RETRY_WAIT is the command that waits; ping counts seconds on every Windows,
rem where timeout refuses to run without a console.
setlocal
if not defined ZONEWARDEN_RETRY_WAIT set "ZONEWARDEN_RETRY_WAIT=ping -n 31 127.0.0.1"
:run
"%~dp0zonewarden.exe" %*
set status=%errorlevel%
if "%status%"=="1" goto again
if "%status%"=="-2" goto again
exit /b %status%
:again
%ZONEWARDEN_RETRY_WAIT% >nul
goto run
