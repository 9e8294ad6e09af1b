// The maintenance task and its login state.
#pragma once

// Starts the maintenance task and prepares its line editor.
void MNT_Initialize(void);
// Non-zero while somebody is logged into the maintenance console.
int mnt_IsLogState(void);
