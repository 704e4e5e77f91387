; DPMIHOST.COM - a minimal DPMI 0.9 host used as a test double (raw switch, bare DOS).
; Usage: DPMIHOST PROG.EXE [ARGS]   runs PROG as a DOS child; while it runs, INT 2Fh
; AX=1687h answers with a mode-switch entry point.  Written from the DPMI 0.9 text only.
; The client runs at ring 3 with IOPL 0 on LDT selectors; the host polices it (README.md).
; A client's DOS child that switches too is a client of its own (nested, up to MAXNEST
; suspended): the parent's context waits in the parent's private data (INT 2Fh 1687h SI).
        BITS 16
        ORG 100h

HCODE32 equ 08h
HCODE16 equ 10h
HDATA   equ 18h
FLAT    equ 20h
TSSSEL  equ 28h
LDTSEL  equ 30h
HCODE3  equ 3Bh                 ; the host's ring-3 stubs (DPL 3)
RETGATE equ 43h                 ; call gate: a ring-3 stub returns to the host
SVCGATE equ 4Bh                 ; call gate: a default handler asks the host to act
HSTK3   equ 53h                 ; the host's locked ring-3 stack (DPL 3)
NGDTH   equ 13
RAWGATE equ 63h                 ; call gate: 0306h's protected-to-real switch
HSTK0   equ 58h                 ; the host's ring-0 stack: big (ESP, not SP), base and limit as HDATA
FIRSTC  equ 37                  ; first LDT index for client descriptors (selector 012Fh)
NGDT    equ 256                 ; LDT entries
MAXXMS  equ 32
POISON  equ 0F4DEADF4h          ; fill of memory given to the client
GUARDK  equ 4                   ; KiB of guard after each 0501h block
LSTKSZ  equ 8192                ; locked stack for interrupts, exceptions, callbacks
MAXR3   equ 8                   ; host calls of client handlers nested in each other
LGUARDK equ 56                  ; KiB of poisoned guard below the locked stack (XMS)
MAXNEST equ 8                   ; clients suspended below the running one (nested DPMI children)
RMSTK   equ 4096                ; real-mode stack in each client's private data area

; frame offsets (from ebp) after pushad + push ds,es,fs,gs
F_GS equ 0
F_FS equ 4
F_ES equ 8
F_DS equ 12
R_EDI equ 16
R_ESI equ 20
R_EBP equ 24
R_EBX equ 32
R_EDX equ 36
R_ECX equ 40
R_EAX equ 44

%macro ENTER0 0                 ; ring-0 entry: registers saved, ebp = frame, ds = HDATA
        pushad
        push ds
        push es
        push fs
        push gs
        mov ebp, esp
        mov ax, HDATA
        mov ds, ax
        mov ax, FLAT
        mov fs, ax
%endmacro
%macro LEAVE0 1                 ; %1 = bytes above the register frame to drop before IRETD
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add esp, %1
        iretd
%endmacro

start:  jmp init

; ---------------------------------------------------------------- data
hostseg     dw 0
hstk0_sel   dw HSTK0
hostlin     dd 0
xms_entry   dd 0
have_xms    db 0
a20_on      db 0
old2f       dd 0
client_active db 0
entries     dd 0                ; clients that entered protected mode (DPMIHOST.CNT)
lstk_xms    dw 0                ; XMS handle of the locked stack and its guard (0: none)
lstk_lin    dd 0                ; linear base of the locked stack
rw_eax      dd 0                ; 0306h: the registers of a raw switch
rw_ecx      dd 0
rw_edx      dd 0
rw_ebx      dd 0
rw_esi      dd 0
rw_edi      dd 0
rw_fl       dd 0
nest        db 0                ; clients suspended (each in a real-mode call running a child)
sv_eax      dd 0
sv_ebx      dd 0
sv_ecx      dd 0
sv_edx      dd 0
sv_esi      dd 0
sv_edi      dd 0
sv_ebp      dd 0
me_flags    dw 0
me_es       dw 0
me_ds       dw 0
me_top      dd 0
me_nested   db 0
ce_jmp      dd 0
ce_bad      db 0
pseg        times MAXNEST dw 0  ; private data area of each suspended client
psum        times MAXNEST dd 0  ; and the checksum of the context saved there
gdtr        dw NGDTH*8-1
            dd 0
pm_idtr     dw 256*8-1
            dd 0
rm_idtr     dw 3FFh
            dd 0
irq_inst    times 256 db 0      ; real-mode vector hooked by the host
orig_rm     times 256 dd 0
; ---- per-client state (region A): saved in the client's private data while a child runs
        align 4
ctxa_start:
rm_ss       dw 0                ; the client's real-mode stack (in its private data area)
priv_seg    dw 0
lvl_top     dd 0                ; top of the client's part of the host stack
sv_esp0     dd 0
old22       dd 0                ; a nested client's own terminate address (PSP:0Ah)
raw_rm      db 0                ; in real mode through 0306h (no host frames of its own)
cl_32       db 0
cl_ip       dw 0
cl_cs       dw 0
cl_ds       dw 0
cl_ss       dw 0
cl_sp       dw 0
cl_flags    dw 0
cl_psp      dw 0
cl_env      dw 0
sel_cs      dw 0
sel_ds      dw 0
sel_ss      dw 0
sel_psp     dw 0
sel_env     dw 0
exit_status db 0
exc_n       dd 0
exc_err     dd 0                ; these six in this order
exc_eip     dd 0
exc_cs      dd 0
exc_fl      dd 0
exc_esp     dd 0
exc_ss      dd 0
last_esp3   dd 0                ; the ring-3 stack at the latest INT from the client
last_ss3    dw 0
call_eip    dd 0
call_cs     dd 0
call_fl     dd 0
call_mode   db 0                ; 0 none, 1 the frame's registers, 2 callback
call_ds     dw 0
call_es     dw 0
call_esi    dd 0
call_edi    dd 0
ret_frame   times 12 dd 0
NCB equ 16
cb_used     times NCB db 0
cb_pm_sel   times NCB dw 0
cb_pm_off   times NCB dd 0
cb_st_sel   times NCB dw 0
cb_st_off   times NCB dd 0
cb_sssel    times NCB dw 0
cb_idx      dd 0
cb_depth    db 0
nseg2       dd 0
seg2_seg    times 32 dw 0
seg2_sel    times 32 dw 0
cb_deep_flag db 0
cbr         times 32h db 0
ivt_saved   times 256 db 0
ivt_before  times 256 dd 0
ret_esp3    dd 0
ret_edi     dd 0
ret_es      dw 0
r3depth     dd 0
tab_sum     dd 0
rb_cs       dw 0
rb_eip      dd 0
msglen      dd 0
msgbuf      times 160 db 0
xms_lin     times MAXXMS dd 0   ; 0501h blocks: the client's address and size
xms_size    times MAXXMS dd 0
xms_tab     times MAXXMS dw 0
pm_save     dd 0                ; esp
            dw 0                ; ss
rm_target   dd 0
rm_kind     db 0                ; 0 = IRET frame (interrupt), 1 = RETF frame
stk_words   dw 0
rm_sp_top   dw 0
irq_depth   db 0
irq_vec     db 0
rmirq_sp    dw 0
rmirq_ss    dw 0
irq_hooked  times 256 db 0      ; client has a protected-mode handler
stkcopy     times 64 dw 0
rmregs      times 32h db 0      ; DPMI real-mode call structure
        align 4
ctxa_end:
execblk     dw 0
            dw cmdtail, 0
            dw 5Ch, 0
            dw 6Ch, 0
progname    times 80 db 0
cmdtail     times 130 db 0
msg_usage   db "usage: DPMIHOST PROG.EXE [ARGS]", 13, 10, "$"
msg_exec    db "DPMIHOST: cannot run the program", 13, 10, "$"
msg_v86     db "DPMIHOST: CPU not in real mode", 13, 10, "$"
msg_exc0    db "DPMIHOST: exception ", 0
msg_inhost  db "DPMIHOST: exception in the host ", 0
msg_exc1    db ", error ", 0
msg_at      db " at ", 0
msg_exc2    db ", flags ", 0
msg_exc3    db ", stack ", 0
msg_rule    db "DPMIHOST: client broke a rule: ", 0
rb_deep     db "locked stack exhausted (nesting)", 0
rb_r3deep   db "handlers nested too deep (a fault or interrupt inside a handler, 8 levels)", 0
rb_rawsel   db "0306h switch to protected mode with a CS, SS, DS or ES not its own", 0
rb_lstk     db "ran out of the locked stack (8 KiB): wrote below it", 0
rb_gate     db "call to the host's return gate", 0
rb_unbal    db "exception handler did not return with RETF and its frame", 0
rb_badret   db "exception handler returned to an invalid CS or SS", 0
rb_tables   db "write into the host's GDT, LDT, IDT or TSS", 0
rb_irqregs  db "hardware interrupt handler changed the interrupted registers", 0
rb_cbes     db "callback returned with ES:EDI not a call structure", 0
rb_cbip     db "callback returned without setting CS:IP in its call structure", 0
rb_cbdeep   db "callbacks nested too deep", 0
rb_g0100    db "write past its 0100h block", 0
rb_g0501    db "write past its 0501h block", 0
rb_leftvec  db "ended with a real-mode vector it set through 0201h not put back", 0
rb_exec21   db "INT 21h AH=4Bh from protected mode (its pointers are selectors: use 0300h)", 0

; ---------------------------------------------------------------- real-mode INT 2Fh
int2f:  cmp ax, 1687h
        jne .chain
        xor ax, ax
        mov bx, 1               ; 32-bit clients supported
        mov cl, 3               ; 386
        mov dx, 005Ah           ; version 0.90
        mov si, PRIVPARAS       ; private data: the context while a child runs, real-mode stack
        push cs
        pop es
        mov di, mode_entry
        iret
.chain: jmp far [cs:old2f]

; ---------------------------------------------------------------- mode-switch entry (real mode, far call)
mode_entry:
        pushf
        pop word [cs:me_flags]
        cli
        test al, 1              ; 16-bit clients are refused (not judged by this host)
        jnz .ok32
        push word [cs:me_flags]
        popf
        mov ax, 8021h
        stc
        retf
.ok32:  mov [cs:sv_eax], eax    ; (sv_* and me_* are not part of a client's context)
        mov [cs:sv_ebx], ebx
        mov [cs:sv_ecx], ecx
        mov [cs:sv_edx], edx
        mov [cs:sv_esi], esi
        mov [cs:sv_edi], edi
        mov [cs:sv_ebp], ebp
        mov [cs:me_es], es
        mov [cs:me_ds], ds
        cmp word [cs:me_es], 0  ; the private data area the host asked for
        je .fail
        mov byte [cs:me_nested], 0
        mov dword [cs:me_top], host_stack_top
        cmp byte [cs:client_active], 0
        jne .nest
        push cs                 ; a first-level client: the blocks the one before it at
        pop ds                  ; this level left (a real-mode program may run several)
        call child_free
        jmp .fresh
.nest:  ; a nested client: the running one is in a real-mode call (a DOS EXEC) and is
        ; suspended; its context goes into its own private data area
        push cs
        pop ds
        cmp byte [nest], MAXNEST
        jae .fail
        cmp byte [irq_depth], 0 ; not from an interrupt handler or a callback: their
        jne .fail               ; stacks are shared
        cmp byte [cb_depth], 0
        jne .fail
        cmp word [last_ss3], HSTK3
        je .fail
        mov eax, [pm_save]
        and eax, ~3
        sub eax, 16
        cmp byte [raw_rm], 0    ; a parent in real mode through 0306h: no frames of its own
        je .nraw
        mov eax, [lvl_top]
.nraw:  cmp eax, host_stack_bottom + 768
        jb .fail
        mov [me_top], eax
        mov eax, [tss_esp0]
        mov [sv_esp0], eax
        mov es, [priv_seg]
        cld
        xor di, di
        mov si, ctxa_start
        mov cx, ctxa_end - ctxa_start
        rep movsb
        mov si, ldt
        mov cx, ctxb_end - ldt
        rep movsb
        call priv_sum
        movzx si, byte [nest]
        mov dx, [priv_seg]
        add si, si
        mov [pseg+si], dx
        add si, si
        mov [psum+si], eax
        inc byte [nest]
        mov byte [me_nested], 1
.fresh: push cs
        pop es
        push cs
        pop ds
        call ctx_fresh
        mov eax, [me_top]
        mov [lvl_top], eax
        mov ax, [me_es]
        mov [priv_seg], ax
        mov [rm_ss], ax
        mov word [rm_sp_top], PRIVSZ
        mov ax, [me_flags]
        mov [cl_flags], ax
        jmp .go
.fail:  mov eax, [cs:sv_eax]     ; refused: the client stays in real mode, CF set
        mov ebx, [cs:sv_ebx]
        mov ecx, [cs:sv_ecx]
        mov edx, [cs:sv_edx]
        mov esi, [cs:sv_esi]
        mov edi, [cs:sv_edi]
        mov ebp, [cs:sv_ebp]
        mov ds, [cs:me_ds]
        mov es, [cs:me_es]
        push word [cs:me_flags]
        popf
        stc
        retf


.go:    mov eax, [sv_eax]
        mov ds, [cs:me_ds]
        mov [cs:cl_ds], ds
        mov [cs:cl_ss], ss
        mov bp, sp
        mov ax, [bp]
        mov [cs:cl_ip], ax
        mov ax, [bp+2]
        mov [cs:cl_cs], ax
        lea ax, [bp+4]
        mov [cs:cl_sp], ax
        mov ax, [cs:sv_eax]
        and al, 1
        mov [cs:cl_32], al
        push cs
        pop ds
        mov ah, 62h
        int 21h
        mov [cl_psp], bx
        cmp byte [me_nested], 0
        je .top
        push es                 ; a nested client's end (however it ends) comes to the host
        mov es, bx
        mov eax, [es:0Ah]
        mov [old22], eax
        mov word [es:0Ah], rm_child_end
        mov [es:0Ch], cs
        pop es
.top:   cli
        cmp byte [have_xms], 0
        je .noa20
        cmp byte [a20_on], 0
        jne .noa20
        mov ah, 05h             ; local enable A20
        call far [xms_entry]
        mov byte [a20_on], 1
        cli
.noa20: inc dword [entries]
        mov byte [client_active], 1
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:pm_start

; ctx_fresh: ds = es = cs: a new client's context (nothing allocated, default vectors)
ctx_fresh:
        cld
        xor ax, ax
        mov di, ctxa_start
        mov cx, ctxa_end - ctxa_start
        rep stosb
        mov di, ldt
        mov cx, pm_vec - ldt
        rep stosb
vec_defaults:                   ; ds = cs: pm_vec and exc_vec give the host's defaults
        xor bx, bx
.v:     mov di, bx
        shl di, 3
        mov ax, bx
        shl ax, 4
        add ax, r3defaults
        mov [pm_vec+di], ax
        mov word [pm_vec+di+2], 0
        mov word [pm_vec+di+4], HCODE3
        mov word [pm_vec+di+6], 0
        cmp bx, 20h
        jae .n
        mov ax, bx
        shl ax, 4
        add ax, r3excdef
        mov [exc_vec+di], ax
        mov word [exc_vec+di+2], 0
        mov word [exc_vec+di+4], HCODE3
        mov word [exc_vec+di+6], 0
.n:     inc bx
        cmp bx, 256
        jb .v
        ret

; priv_sum: es = a private data area -> eax = checksum of the context saved there
priv_sum:
        push si
        push cx
        push edx
        xor eax, eax
        xor si, si
        mov cx, CTXSZ / 2
.l:     rol eax, 1
        movzx edx, word [es:si]
        add eax, edx
        add si, 2
        loop .l
        pop edx
        pop cx
        pop si
        ret

; child_free: ds = cs: what the current client left that DOS does not free: its 0501h
; blocks (XMS) and the real-mode vectors it set through 0201h (put back, ivt_left = 1)
child_free:
        push es
        xor ax, ax
        mov es, ax
        xor bx, bx
.iv:    cmp byte [ivt_saved+bx], 0
        je .ivn
        mov byte [ivt_saved+bx], 0
        mov di, bx
        shl di, 2
        mov eax, [ivt_before+di]
        cmp [es:di], eax
        je .ivn
        mov [es:di], eax
        mov byte [ivt_left], 1
.ivn:   inc bx
        cmp bx, 256
        jb .iv
        pop es
        cmp byte [have_xms], 0
        je .r
        xor si, si
.x:     mov dx, [xms_tab+si]
        test dx, dx
        jz .n
        mov ah, 0Dh
        call far [xms_entry]
        mov dx, [xms_tab+si]
        mov ah, 0Ah
        call far [xms_entry]
        mov word [xms_tab+si], 0
.n:     add si, 2
        cmp si, MAXXMS*2
        jb .x
.r:     ret

; rm_child_end: a nested client has ended, however it ended: DOS gives control to the
; terminate address in its PSP, on the parent's real-mode stack as at its EXEC. The
; child's leftovers are freed, the parent's context comes back from its private data,
; and the parent goes on where DOS would have returned it.
rm_child_end:
        pushf
        pushad
        push ds
        push es
        cli
        push cs
        pop ds
        mov byte [ivt_left], 0
        call child_free
        cmp byte [ivt_left], 0
        je .nv
        mov dx, msg_ivt         ; (it ended from real mode: its status is not changed)
        mov ah, 09h
        int 21h
        cli
.nv:    mov eax, [old22]
        mov [ce_jmp], eax
        dec byte [nest]
        movzx si, byte [nest]
        add si, si
        mov es, [pseg+si]
        call priv_sum
        add si, si
        cmp eax, [psum+si]
        setne byte [ce_bad]
        push es
        pop ds
        push cs
        pop es
        cld
        xor si, si
        mov di, ctxa_start
        mov cx, ctxa_end - ctxa_start
        rep movsb
        mov di, ldt
        mov cx, ctxb_end - ldt
        rep movsb
        push cs
        pop ds
        mov eax, [sv_esp0]
        mov [tss_esp0], eax
        cmp byte [ce_bad], 0
        jne .bad
        pop es
        pop ds
        popad
        popf
        jmp far [cs:ce_jmp]
.bad:   mov dx, msg_privbad     ; the parent cannot go on: it ends with status 254
        mov ah, 09h
        int 21h
        mov ax, 4CFEh
        int 21h
msg_privbad db "DPMIHOST: client broke a rule: its private data area (ES at the mode switch) changed while its child ran", 13, 10, "$"

; ---------------------------------------------------------------- 32-bit host code
        BITS 32
%macro PMRELOAD 0               ; ds = HDATA: task register and LDT after a switch up
        and byte [gdt+TSSSEL+5], 0FDh
        mov ax, TSSSEL
        ltr ax
        mov ax, LDTSEL
        lldt ax
%endmacro
pm_start:
        mov ax, HDATA
        mov ds, ax
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        push dword 2            ; NT (and IOPL) may be set from real mode: IRETD would
        popfd                   ; then be a task return
        PMRELOAD
        mov [tss_esp0], esp
        cmp byte [nest], 0
        jne .np
        call lstk_poison
.np:
        mov ax, FLAT
        mov fs, ax
        ; CS
        movzx eax, word [cl_cs]
        shl eax, 4
        mov ecx, 0FFFFh
        mov dx, 009Ah
        call new_desc
        mov [sel_cs], ax
        ; DS
        movzx eax, word [cl_ds]
        shl eax, 4
        mov ecx, 0FFFFh
        mov dx, 0092h
        call new_desc
        mov [sel_ds], ax
        ; SS (big for a 32-bit client)
        movzx eax, word [cl_ss]
        shl eax, 4
        mov ecx, 0FFFFh
        mov dl, 92h
        mov dh, [cl_32]
        shl dh, 6
        call new_desc
        mov [sel_ss], ax
        ; PSP
        movzx eax, word [cl_psp]
        shl eax, 4
        mov ecx, 0FFh
        mov dx, 0092h
        call new_desc
        mov [sel_psp], ax
        ; environment
        movzx ebx, word [cl_psp]
        shl ebx, 4
        movzx eax, word [fs:ebx+2Ch]
        mov [cl_env], ax
        dec eax
        shl eax, 4
        movzx ecx, word [fs:eax+3]  ; MCB size in paragraphs
        add eax, 10h
        shl ecx, 4
        dec ecx
        mov dx, 0092h
        call new_desc
        mov [sel_env], ax
        mov [fs:ebx+2Ch], ax
        call tab_update
        ; enter the client at ring 3
        movzx eax, word [sel_ss]
        push eax
        movzx eax, word [cl_sp]
        push eax
        movzx eax, word [cl_flags]
        and eax, 0ED4h          ; CF clear: success; no TF, NT, IOPL
        or eax, 2
        push eax
        movzx eax, word [sel_cs]
        push eax
        movzx eax, word [cl_ip]
        push eax
        movzx eax, word [sel_ds]
        push eax
        mov es, [sel_psp]
        xor eax, eax
        mov fs, ax
        mov gs, ax
        mov eax, [sv_eax]
        mov ebx, [sv_ebx]
        mov ecx, [sv_ecx]
        mov edx, [sv_edx]
        mov esi, [sv_esi]
        mov edi, [sv_edi]
        mov ebp, [sv_ebp]
        pop ds
        iretd

; new_desc: eax base, ecx limit, dl access, dh flags (bit6 = B/D) -> ax selector, CF on failure
new_desc:
        push ecx
        push eax
        mov ecx, 1
        call alloc_desc         ; ax = selector
        mov edi, eax
        pop eax
        pop ecx
        jc .r
        push edi
        call set_desc_parts
        pop eax
        clc
.r:     ret

; set_desc_parts: edi selector, eax base, ecx limit, dl access, dh flags
set_desc_parts:
        and edi, 0FFF8h
        add edi, ldt
        mov [edi+2], ax
        shr eax, 16
        mov [edi+4], al
        mov [edi+7], ah
        and dh, 0D0h
        cmp ecx, 0FFFFFh
        jbe .small
        shr ecx, 12
        or dh, 80h
.small: mov [edi], cx
        shr ecx, 16
        and cl, 0Fh
        or cl, dh
        mov [edi+6], cl
        or dl, 60h              ; DPL 3: the client runs at ring 3
        mov [edi+5], dl
        ret

; alloc_desc: ecx count -> ax first selector, CF if none
alloc_desc:
        push ebx
        push edx
        push esi
        mov ebx, FIRSTC
.try:   mov edx, ebx
        add edx, ecx
        cmp edx, NGDT
        ja .fail
        xor esi, esi
.chk:   cmp byte [desc_used+ebx+esi], 0
        jne .next
        inc esi
        cmp esi, ecx
        jb .chk
        xor esi, esi
.mark:  mov byte [desc_used+ebx+esi], 1
        lea edx, [ebx+esi]
        mov dword [ldt+edx*8], 0
        mov dword [ldt+edx*8+4], 0000F200h
        mov al, [cl_32]
        shl al, 6
        mov [ldt+edx*8+6], al
        inc esi
        cmp esi, ecx
        jb .mark
        lea eax, [ebx*8+7]      ; TI = 1, RPL = 3
        clc
        jmp .r
.next:  lea ebx, [ebx+esi+1]
        jmp .try
.fail:  stc
.r:     pop esi
        pop edx
        pop ebx
        ret

; check_sel: ax selector -> edi address in gdt, CF if not a client selector
check_sel:
        test ax, 4
        jz .bad
        movzx edi, ax
        shr edi, 3
        cmp edi, FIRSTC
        jb .bad
        cmp edi, NGDT
        jae .bad
        cmp byte [desc_used+edi], 0
        je .bad
        lea edi, [ldt+edi*8]
        clc
        ret
.bad:   stc
        ret

; ---------------------------------------------------------------- switch to real mode and call
; rmregs filled; rm_target seg:off; rm_kind; stk_words/stkcopy. ds = HDATA. Keeps ds.
rm_call:
        pushad
        push es
        push fs
        push gs
        push dword [pm_save]    ; nested calls (a real-mode IRQ taken to protected mode)
        push word [pm_save+4]
        cli
        mov [pm_save], esp
        mov [pm_save+4], ss
        jmp HCODE16:.rm16
        BITS 16
.rm16:  mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0FEh
        mov cr0, eax
        db 0EAh
        dw .rmreal
.patch:
        dw 0
.rmreal:
        mov ax, cs
        mov ds, ax
        mov ss, [rm_ss]
        mov sp, [rm_sp_top]
        lidt [rm_idtr]
        cmp dword [rmregs+2Eh], 0
        je .stk
        mov ss, [rmregs+30h]
        mov sp, [rmregs+2Eh]
.stk:   mov cx, [stk_words]
        jcxz .nocopy
        mov si, cx
        add si, si
.cp:    sub si, 2
        push word [stkcopy+si]
        loop .cp
.nocopy:
        cmp byte [rm_kind], 1
        je .nofl
        mov ax, [rmregs+20h]
        and ax, 0FEFFh          ; no TF for the callee
        push ax
.nofl:  push cs
        push word .back
        push word [rm_target+2]
        push word [rm_target]
        push word [rmregs+24h]
        mov es, [rmregs+22h]
        mov fs, [rmregs+26h]
        mov gs, [rmregs+28h]
        mov edi, [rmregs+00h]
        mov esi, [rmregs+04h]
        mov ebp, [rmregs+08h]
        mov ebx, [rmregs+10h]
        mov edx, [rmregs+14h]
        mov ecx, [rmregs+18h]
        mov eax, [rmregs+1Ch]
        pop ds
        retf
.back:  pushf
        push ds
        push cs
        pop ds
        mov [rmregs+00h], edi
        mov [rmregs+04h], esi
        mov [rmregs+08h], ebp
        mov [rmregs+10h], ebx
        mov [rmregs+14h], edx
        mov [rmregs+18h], ecx
        mov [rmregs+1Ch], eax
        pop word [rmregs+24h]
        pop word [rmregs+20h]
        mov [rmregs+22h], es
        mov [rmregs+26h], fs
        mov [rmregs+28h], gs
        cli
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:.pm32
        BITS 32
.pm32:  mov ax, HDATA
        mov ds, ax
        PMRELOAD
        lss esp, [pm_save]
        push dword 2            ; clear NT picked up in real mode
        popfd
        pop word [pm_save+4]
        pop dword [pm_save]
        pop gs
        pop fs
        pop es
        popad
        ret

rm_clear:
        push edi
        push ecx
        push eax
        push es
        mov ax, HDATA
        mov es, ax
        mov edi, rmregs
        mov ecx, 32h
        xor eax, eax
        cld
        rep stosb
        mov [stk_words], ax
        pop es
        pop eax
        pop ecx
        pop edi
        ret

; rm_int: al = vector; rmregs set
rm_int: push ebx
        push fs
        mov bx, FLAT
        mov fs, bx
        movzx ebx, al
        mov ebx, [fs:ebx*4]
        mov [rm_target], ebx
        mov byte [rm_kind], 0
        pop fs
        pop ebx
        jmp rm_call

rm_xms: push eax
        mov eax, [xms_entry]
        mov [rm_target], eax
        mov byte [rm_kind], 1
        pop eax
        jmp rm_call

; ---------------------------------------------------------------- exceptions and termination
irq_or_exc:                     ; vectors 08h-0Fh: [esp] = vector; an IRQ if in service
        push eax
        push ecx
        mov ecx, [esp+8]
        mov al, 0Bh
        out 20h, al
        in al, 20h
        sub cl, 8
        bt eax, ecx
        pop ecx
        pop eax
        jnc .exc
        or dword [esp], 100h
        jmp hw_int
.exc:   cmp dword [esp], 9
        je .noerr
        cmp dword [esp], 0Fh
        jne exception_common
.noerr: push dword [esp]        ; an error code of 0 under the vector
        mov dword [esp+4], 0
exception_common:               ; [esp] = vector, error code (0 if none), eip, cs, eflags, esp3, ss3
        ENTER0
        mov ebx, [ebp+48]
        test byte [ebp+60], 3
        jz host_fault
        call tab_check
        cmp ebx, 0Dh
        jne .notgp
        mov eax, [ebp+52]       ; INT 08h-0Fh from the client (gates of DPL 0): #GP with
        and eax, 7              ; the IDT bit: served as the software interrupt it is
        cmp eax, 2
        jne .notsw
        mov eax, [ebp+52]
        shr eax, 3
        cmp eax, 8
        jb .notsw
        cmp eax, 0Fh
        ja .notsw
        add dword [ebp+56], 2
        or eax, 100h
        mov [ebp+52], eax
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add esp, 4
        jmp sw_int
.notsw:
        cmp dword [ebp+52], 0
        jne .notgp
        call gp_decode          ; CLI/STI emulated (CF clear), privileged ones do not return
        jnc .resume
.notgp: cmp word [exc_vec+ebx*8+4], HCODE3
        je .unhandled
        ; the client's handler, on the locked stack, with the DPMI frame
        mov ax, [ebp+72]
        mov ecx, [ebp+68]
        call lstk_pos
        sub edx, 32
        mov ax, HSTK3
        mov es, ax
        mov dword [es:edx], r3_ret
        mov dword [es:edx+4], HCODE3
        mov ecx, 2
.cp:    mov eax, [ebp+44+ecx*4] ; error, eip, cs, eflags, esp, ss
        mov [es:edx+ecx*4], eax
        inc ecx
        cmp ecx, 8
        jb .cp
        mov eax, [exc_vec+ebx*8]
        mov [call_eip], eax
        movzx eax, word [exc_vec+ebx*8+4]
        mov [call_cs], eax
        mov eax, [ebp+64]
        and eax, ~300h
        mov [call_fl], eax
        lea eax, [edx+8]
        push eax
        mov byte [call_mode], 1
        call call_ring3
        mov byte [call_mode], 0
        push es
        mov esi, ret_frame      ; the handler's registers go on to the client
        mov edi, ebp
        mov ax, ss
        mov es, ax
        mov ecx, 12
        cld
        rep movsd
        pop es
        pop eax
        cmp [ret_esp3], eax     ; the handler returned with RETF, frame left in place
        jne .unbal
        mov edx, eax
        mov ax, HSTK3
        mov es, ax
        mov ax, [es:edx+8]      ; CS to resume: a code descriptor of the client's
        mov [rb_cs], ax
        mov eax, [es:edx+4]
        mov [rb_eip], eax
        mov ax, [es:edx+8]
        call check_sel
        jc .badret
        test ax, 3
        jz .badret              ; RPL 0: an IRETD from ring 0 would not go back to ring 3
        mov cl, [edi+5]
        and cl, 0F8h
        cmp cl, 0F8h            ; present, DPL 3, code
        jne .badret
        mov ax, [es:edx+20]     ; SS: a writable data descriptor of the client's
        cmp ax, HSTK3
        je .ssok
        call check_sel
        jc .badret
        mov cl, [edi+5]
        and cl, 0FAh
        cmp cl, 0F2h
        jne .badret
.ssok:  mov eax, [es:edx+4]
        mov [ebp+56], eax
        movzx eax, word [es:edx+8]
        or al, 3
        mov [ebp+60], eax
        mov eax, [es:edx+12]
        and eax, 0FD5h
        and dword [ebp+64], ~0FD5h
        or [ebp+64], eax
        mov eax, [es:edx+16]
        mov [ebp+68], eax
        movzx eax, word [es:edx+20]
        or al, 3
        mov [ebp+72], eax
.resume:
        LEAVE0 8
.unbal: mov esi, rb_unbal
        jmp rule_break_here
.badret:
        mov esi, rb_badret
        jmp rule_break
.unhandled:
        mov [exc_n], ebx
        mov ecx, 0
.c2:    mov eax, [ebp+52+ecx*4]
        mov [exc_err+ecx*4], eax
        inc ecx
        cmp ecx, 6
        jb .c2
        jmp report_exc

host_fault:                     ; an exception at ring 0: the host's own (or the client's stack)
        mov [exc_n], ebx
        mov eax, [ebp+52]
        mov [exc_err], eax
        mov eax, [ebp+56]
        mov [exc_eip], eax
        mov eax, [ebp+60]
        mov [exc_cs], eax
        mov eax, [ebp+64]
        mov [exc_fl], eax
        mov [exc_esp], ebp
        mov dword [exc_ss], HDATA
        mov esi, msg_inhost
        jmp report_exc.m

; report_exc: exc_n, exc_err, exc_eip, exc_cs, exc_fl, exc_esp, exc_ss -> message, status 255
report_exc:
        mov esi, msg_exc0
.m:     mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        mov [tss_esp0], esp
        mov edi, msgbuf
        call strcpy
        mov eax, [exc_n]
        mov ecx, 2
        call hexput
        mov esi, msg_exc1
        call strcpy
        mov eax, [exc_err]
        mov ecx, 8
        call hexput
        mov esi, msg_at
        call strcpy
        mov eax, [exc_cs]
        mov ecx, 4
        call hexput
        mov al, ':'
        stosb
        mov eax, [exc_eip]
        mov ecx, 8
        call hexput
        mov esi, msg_exc2
        call strcpy
        mov eax, [exc_fl]
        mov ecx, 8
        call hexput
        mov esi, msg_exc3
        call strcpy
        mov eax, [exc_ss]
        mov ecx, 4
        call hexput
        mov al, ':'
        stosb
        mov eax, [exc_esp]
        mov ecx, 8
        call hexput
        mov al, 0FFh
        jmp report_end

; rule_break_here: esi = what; the client's CS:EIP from the frame at ebp (INT 31h, INT 21h
; or exception entry: eip at [ebp+52] or [ebp+56])
rule_break_here:
        mov eax, [ebp+52]
        mov ecx, [ebp+56]
        cmp dword [ebp+48], 100h ; exception frames: vector < 100h at +48, then error code
        jae .int
        mov eax, ecx
        mov ecx, [ebp+60]
.int:   mov [rb_eip], eax
        mov [rb_cs], cx
; rule_break: esi = what, rb_cs:rb_eip = where -> message, status 254
rule_break:
        mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        mov [tss_esp0], esp
        push esi
        mov edi, msgbuf
        mov esi, msg_rule
        call strcpy
        pop esi
        call strcpy
        mov esi, msg_at
        call strcpy
        movzx eax, word [rb_cs]
        mov ecx, 4
        call hexput
        mov al, ':'
        stosb
        mov eax, [rb_eip]
        mov ecx, 8
        call hexput
        mov al, 0FEh
; report_end: edi = end of the message in msgbuf, al = status
report_end:
        mov [exit_status], al
        mov ax, 0A0Dh
        stosw
        sub edi, msgbuf
        mov [msglen], edi
        call rm_clear
        mov dword [rmregs+1Ch], 4000h
        mov dword [rmregs+10h], 2
        mov eax, [msglen]
        mov [rmregs+18h], eax
        mov dword [rmregs+14h], msgbuf
        mov ax, [hostseg]
        mov [rmregs+24h], ax
        mov al, 21h
        call rm_int
        call rm_clear           ; and appended to DPMIHOST.TXT
        mov dword [rmregs+1Ch], 3D01h
        mov dword [rmregs+14h], logname
        mov ax, [hostseg]
        mov [rmregs+24h], ax
        mov al, 21h
        call rm_int
        test byte [rmregs+20h], 1
        jz .open
        call rm_clear
        mov dword [rmregs+1Ch], 3C00h
        mov dword [rmregs+14h], logname
        mov ax, [hostseg]
        mov [rmregs+24h], ax
        mov al, 21h
        call rm_int
        test byte [rmregs+20h], 1
        jnz .nolog
.open:  mov bx, [rmregs+1Ch]
        call rm_clear
        mov [rmregs+10h], bx
        mov dword [rmregs+1Ch], 4202h
        mov al, 21h
        call rm_int
        call rm_clear
        mov [rmregs+10h], bx
        mov dword [rmregs+1Ch], 4000h
        mov eax, [msglen]
        mov [rmregs+18h], eax
        mov dword [rmregs+14h], msgbuf
        mov ax, [hostseg]
        mov [rmregs+24h], ax
        mov al, 21h
        call rm_int
        call rm_clear
        mov [rmregs+10h], bx
        mov dword [rmregs+1Ch], 3E00h
        mov al, 21h
        call rm_int
.nolog: mov al, [exit_status]
        jmp terminate
logname db "DPMIHOST.TXT", 0

strcpy: lodsb                   ; ds:esi -> es:edi, up to the 0
        test al, al
        jz .r
        stosb
        jmp strcpy
.r:     ret
hexput: push eax                ; eax value, ecx digits -> es:edi
        push ecx
        push edi
        call hexout
        pop edi
        pop ecx
        pop eax
        add edi, ecx
        ret

; gp_decode: #GP with error code 0 from the client: frame at ebp. CLI/STI are emulated
; (CF clear, EIP advanced); a privileged instruction is a rule break; else CF set.
gp_decode:
        mov ax, [ebp+60]
        call check_sel
        jc .no
        call get_base
        add eax, [ebp+56]
        mov esi, eax
        xor ecx, ecx
.pfx:   mov al, [fs:esi+ecx]
        mov edi, prefixes
.pl:    cmp byte [edi], 0
        je .op
        cmp al, [edi]
        je .isp
        inc edi
        jmp .pl
.isp:   inc ecx
        cmp ecx, 14
        jb .pfx
        jmp .no
.op:    cmp al, 0FAh
        jne .nocli
        and dword [ebp+64], ~200h
        jmp .adv
.nocli: cmp al, 0FBh
        jne .nosti
        or dword [ebp+64], 200h
.adv:   inc ecx
        add [ebp+56], ecx
        clc
        ret
.nosti: mov edi, optab1
.o1:    cmp byte [edi], 0
        je .two
        cmp al, [edi]
        je .hit
        add edi, 2
        jmp .o1
.two:   cmp al, 0Fh
        jne .no
        mov al, [fs:esi+ecx+1]
        mov ah, [fs:esi+ecx+2]
        shr ah, 3
        and ah, 7
        mov edi, optab2
.o2:    cmp byte [edi], 0FFh
        je .no
        cmp al, [edi]
        jne .o2n
        cmp byte [edi+1], 0FFh
        je .hit2
        cmp ah, [edi+1]
        je .hit2
.o2n:   add edi, 3
        jmp .o2
.hit2:  inc edi
.hit:   movzx esi, byte [edi+1]
        add esi, opnames
        jmp rule_break_here
.no:    stc
        ret

prefixes db 26h, 2Eh, 36h, 3Eh, 64h, 65h, 66h, 67h, 0F0h, 0F2h, 0F3h, 0
optab1  db 0F4h, on_hlt-opnames, 0E4h, on_in-opnames, 0E5h, on_in-opnames
        db 0ECh, on_in-opnames, 0EDh, on_in-opnames, 0E6h, on_out-opnames
        db 0E7h, on_out-opnames, 0EEh, on_out-opnames, 0EFh, on_out-opnames
        db 6Ch, on_ins-opnames, 6Dh, on_ins-opnames, 6Eh, on_outs-opnames
        db 6Fh, on_outs-opnames, 0
optab2  db 01h, 2, on_lgdt-opnames, 01h, 3, on_lidt-opnames, 01h, 6, on_lmsw-opnames
        db 00h, 2, on_lldt-opnames, 00h, 3, on_ltr-opnames
        db 20h, 0FFh, on_crn-opnames, 22h, 0FFh, on_crn-opnames
        db 21h, 0FFh, on_drn-opnames, 23h, 0FFh, on_drn-opnames
        db 06h, 0FFh, on_clts-opnames, 08h, 0FFh, on_invd-opnames
        db 09h, 0FFh, on_wbinvd-opnames, 30h, 0FFh, on_wrmsr-opnames
        db 32h, 0FFh, on_rdmsr-opnames, 0FFh
opnames:
on_hlt  db "HLT", 0
on_in   db "IN", 0
on_out  db "OUT", 0
on_ins  db "INS", 0
on_outs db "OUTS", 0
on_lgdt db "LGDT", 0
on_lidt db "LIDT", 0
on_lmsw db "LMSW", 0
on_lldt db "LLDT", 0
on_ltr  db "LTR", 0
on_crn  db "MOV CRn", 0
on_drn  db "MOV DRn", 0
on_clts db "CLTS", 0
on_invd db "INVD", 0
on_wbinvd db "WBINVD", 0
on_wrmsr db "WRMSR", 0
on_rdmsr db "RDMSR", 0

; tables the client must not write: GDT, LDT, IDT, TSS (past ESP0); accessed bits ignored
tab_calc:                       ; -> eax
        push ecx
        push esi
        push edx
        xor eax, eax
        mov esi, gdt
        mov ecx, NGDTH + NGDT   ; the LDT follows the GDT
.d:     rol eax, 1
        add eax, [esi]
        mov edx, [esi+4]
        and edx, 0FFFFFEFFh
        rol eax, 1
        add eax, edx
        add esi, 8
        loop .d
        mov esi, pm_idt
        mov ecx, 512
.i:     rol eax, 1
        add eax, [esi]
        add esi, 4
        loop .i
        mov esi, tss+8
        mov ecx, 24
.t:     rol eax, 1
        add eax, [esi]
        add esi, 4
        loop .t
        pop edx
        pop esi
        pop ecx
        ret
tab_update:
        push eax
        call tab_calc
        mov [tab_sum], eax
        pop eax
        ret
tab_check:                      ; frame at ebp (for the report)
        push eax
        call tab_calc
        cmp [tab_sum], eax
        pop eax
        jne .bad
        cmp word [lstk_xms], 0  ; the guard below the locked stack untouched?
        je .r
        push eax
        push ecx
        push fs
        mov ax, FLAT
        mov fs, ax
        mov eax, [lstk_lin]
        mov ecx, 16
.g:     cmp dword [fs:eax+ecx*4-68], POISON
        jne .lb
        loop .g
        pop fs
        pop ecx
        pop eax
.r:     ret
.lb:    pop fs
        pop ecx
        pop eax
        call lstk_poison        ; (so that the next one is not blamed)
        mov esi, rb_lstk
        jmp rule_break_here
.bad:   mov esi, rb_tables
        jmp rule_break_here
lstk_poison:                    ; ds = HDATA: the guard below the locked stack filled again
        cmp word [lstk_xms], 0
        je .r
        push eax                ; (es = HDATA after it: es may hold a real-mode value)
        push ecx
        push edi
        mov ax, FLAT
        mov es, ax
        mov edi, [lstk_lin]
        sub edi, LGUARDK*1024
        mov ecx, LGUARDK*256
        mov eax, POISON
        cld
        rep stosd
        mov ax, HDATA
        mov es, ax
        pop edi
        pop ecx
        pop eax
.r:     ret

; hexout: eax value, edi buffer (ds), ecx digits
hexout: lea edi, [edi+ecx-1]
.l:     mov edx, eax
        and edx, 0Fh
        mov dl, [hexdig+edx]
        mov [edi], dl
        dec edi
        shr eax, 4
        loop .l
        ret
hexdig  db "0123456789ABCDEF"

terminate:                      ; al = status, ds = HDATA
        mov [exit_status], al
        mov ax, HDATA
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        mov [tss_esp0], esp
        mov dword [r3depth], 0
        mov ax, FLAT
        mov fs, ax
        movzx ebx, word [cl_psp]
        shl ebx, 4
        mov ax, [cl_env]
        mov [fs:ebx+2Ch], ax
        call lstk_poison
        xor ebx, ebx            ; real-mode vectors set through 0201h and not put back
        xor ecx, ecx
.iv:    cmp byte [ivt_saved+ebx], 0
        je .ivn
        mov byte [ivt_saved+ebx], 0
        mov eax, [ivt_before+ebx*4]
        cmp [fs:ebx*4], eax
        je .ivn
        mov [fs:ebx*4], eax
        inc ecx
.ivn:   inc ebx
        cmp ebx, 256
        jb .iv
        jecxz .noiv
        cmp byte [exit_status], 0FEh    ; a rule break or exception already reported
        jae .noiv
        mov esi, rb_leftvec
        mov word [rb_cs], 0
        mov dword [rb_eip], 0
        jmp rule_break
.noiv:  xor ebx, ebx            ; its IRQ handlers: not called any more
.ih:    mov byte [irq_hooked+ebx], 0
        inc ebx
        cmp ebx, 256
        jb .ih
        cmp byte [nest], 0
        jne .k
        mov byte [client_active], 0
.k:     call rm_clear
        movzx eax, byte [exit_status]
        or ah, 4Ch
        mov [rmregs+1Ch], eax
        mov al, 21h
        call rm_int             ; does not return
        jmp $

; ---------------------------------------------------------------- default PM handlers: reflect to real mode
; software INT n from the client: [esp] = vector, eip, cs, eflags, esp3, ss3
sw_int: ENTER0
        movzx ebx, byte [ebp+48]
        mov eax, [ebp+64]
        mov [last_esp3], eax
        mov ax, [ebp+68]
        mov [last_ss3], ax
        call is_default
        jne .client
        lea esi, [ebp+60]
        call reflect_body
        LEAVE0 4
.client:                        ; the client's handler, on the client's stack (an IRET frame)
        mov es, [ebp+68]
        mov edx, [ebp+64]
        sub edx, 12
        mov eax, [ebp+52]
        mov [es:edx], eax
        mov eax, [ebp+56]
        mov [es:edx+4], eax
        mov eax, [ebp+60]
        mov [es:edx+8], eax
        mov [ebp+64], edx
        mov eax, [pm_vec+ebx*8]
        mov [ebp+52], eax
        movzx eax, word [pm_vec+ebx*8+4]
        mov [ebp+56], eax
        and dword [ebp+60], ~100h   ; TF clear; IF as at the INT (an IRETD at ring 3
                                    ; with IOPL 0 could not set it again)
        LEAVE0 4

; hardware interrupt in protected mode (the client was at ring 3): [esp] = vector, frame
hw_int: ENTER0
        movzx ebx, byte [ebp+48]
        call is_default
        jne .client
        lea esi, [ebp+60]
        call reflect_body
        LEAVE0 4
.client:                        ; the client's handler on the host's locked stack
        mov ax, [ebp+68]
        mov ecx, [ebp+64]
        call lstk_pos
        sub edx, 12
        mov ax, HSTK3
        mov es, ax
        mov dword [es:edx], r3_ret
        mov dword [es:edx+4], HCODE3
        mov eax, [ebp+60]
        mov [es:edx+8], eax
        mov eax, [pm_vec+ebx*8]
        mov [call_eip], eax
        movzx eax, word [pm_vec+ebx*8+4]
        mov [call_cs], eax
        mov eax, [ebp+60]
        and eax, ~300h
        mov [call_fl], eax
        mov byte [call_mode], 1
        call call_ring3
        mov byte [call_mode], 0
        xor ecx, ecx            ; a handler must give the interrupted code its registers back
.cmp:   mov eax, [ret_frame+ecx*4]
        mov edx, [ebp+ecx*4]
        cmp ecx, 4
        jae .dw
        and eax, 0FFFFh         ; segment registers: the selector only
        and edx, 0FFFFh
.dw:    cmp ecx, 7              ; (R_ESP is the host's)
        je .nx
        cmp eax, edx
        jne .chg
.nx:    inc ecx
        cmp ecx, 12
        jb .cmp
        LEAVE0 4
.chg:   mov esi, rb_irqregs
        jmp rule_break_here

; is_default: ebx = vector -> ZF if the client's vector is the host's own default
is_default:
        cmp word [pm_vec+ebx*8+4], HCODE3
        jne .r
        mov eax, ebx
        shl eax, 4
        add eax, r3defaults
        cmp [pm_vec+ebx*8], eax
.r:     ret

; lstk_pos: ax = ring-3 SS, ecx = ring-3 ESP of the interrupted code -> edx = top to build
; below on the locked stack (nested below the interrupted code when it is on it)
lstk_pos:
        mov edx, LSTKSZ
        cmp ax, HSTK3
        jne .r
        cmp ecx, edx
        ja .r
        mov edx, ecx
        and edx, ~3
.r:     cmp edx, 1024
        jb .deep
        ret
.deep:  mov esi, rb_deep
        mov word [rb_cs], 0
        mov dword [rb_eip], 0
        jmp rule_break

; call_ring3: call the client at call_cs:call_eip, EFLAGS call_fl, on HSTK3:edx (frame
; built by the caller); returns when a host stub at ring 3 takes the return gate.
; Keeps all registers; ret_esp3 = the ring-3 ESP at the return, ret_es/ret_edi the client's.
call_ring3:
        pushad
        push ds
        push es
        push fs
        push gs
        cmp dword [r3depth], MAXR3  ; each level takes host stack: a handler that keeps
        jae .deep               ; faulting (or interrupts inside handlers) ends here
        push dword [tss_esp0]
        mov [tss_esp0], esp
        inc dword [r3depth]
        push dword HSTK3
        push edx
        mov eax, [call_fl]
        and eax, 0FD5h
        or eax, 2
        push eax
        push dword [call_cs]
        push dword [call_eip]
        cmp byte [call_mode], 1
        je .frame
        cmp byte [call_mode], 2
        je .cb
        xor eax, eax            ; 0: no registers of the client's
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ds, ax
        iretd
.cb:    mov es, [call_es]       ; 2: a real-mode callback: DS:ESI, ES:EDI
        mov edi, [call_edi]
        mov esi, [call_esi]
        xor eax, eax
        mov fs, ax
        mov gs, ax
        mov ds, [call_ds]
        iretd
.frame: mov gs, [ebp+F_GS]      ; 1: the registers of the frame at ebp
        mov fs, [ebp+F_FS]
        mov es, [ebp+F_ES]
        mov eax, [ebp+R_EAX]
        mov ebx, [ebp+R_EBX]
        mov ecx, [ebp+R_ECX]
        mov edx, [ebp+R_EDX]
        mov esi, [ebp+R_ESI]
        mov edi, [ebp+R_EDI]
        push dword [ebp+F_DS]
        mov ebp, [ebp+R_EBP]
        pop ds
        iretd
.deep:  mov esi, rb_r3deep
        mov word [rb_cs], 0
        mov dword [rb_eip], 0
        jmp rule_break
ret_gate:                       ; [esp] = eip3, cs3, esp3, ss3
        pushad
        push ds
        push es
        push fs
        push gs
        mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov esi, esp            ; the client's registers at the return -> ret_frame
        mov edi, ret_frame
        mov ecx, 12
        cld
        rep movsd
        add esp, 48
        mov edi, [ret_frame+R_EDI]
        mov [ret_edi], edi
        mov ax, [ret_frame+F_ES]
        mov [ret_es], ax
        cmp dword [r3depth], 0
        je .bad
        cmp word [esp+4], HCODE3
        jne .bad
        mov eax, [esp+8]
        mov [ret_esp3], eax
        add esp, 16
        dec dword [r3depth]
        pop dword [tss_esp0]
        pop gs
        pop fs
        pop es
        pop ds
        popad
        ret
.bad:   mov esi, rb_gate
        mov ax, [esp+4]
        mov [rb_cs], ax
        mov eax, [esp]
        mov [rb_eip], eax
        jmp rule_break

; svc_gate: a default handler (ring-3 stub in the host's code) asks for the host's default
; action. [esp] = eip3, cs3, esp3, ss3; on the ring-3 stack: code, then the frame.
svc_gate:
        push dword 1FFh
        ENTER0
        cmp word [ebp+56], HCODE3
        jne .bad
        mov es, [ebp+64]
        mov edx, [ebp+60]
        mov ebx, [es:edx]       ; code
        cmp ebx, 100h
        jae .exc
        push dword [es:edx+12]  ; the IRET frame's EFLAGS
        mov esi, esp
        call reflect_body
        pop eax
        mov es, [ebp+64]
        mov edx, [ebp+60]
        mov [es:edx+12], eax
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add esp, 4
        retf
.exc:   sub ebx, 100h           ; chained to the default exception handler: the frame is
        mov [exc_n], ebx        ; the DPMI one: ret eip, ret cs, error, eip, cs, eflags, esp, ss
        mov eax, [es:edx+12]
        mov [exc_err], eax
        mov eax, [es:edx+16]
        mov [exc_eip], eax
        mov eax, [es:edx+20]
        mov [exc_cs], eax
        mov eax, [es:edx+24]
        mov [exc_fl], eax
        mov eax, [es:edx+28]
        mov [exc_esp], eax
        mov eax, [es:edx+32]
        mov [exc_ss], eax
        jmp report_exc
.bad:   mov esi, rb_gate
        jmp rule_break_here

; reflect_body: ebx = vector, esi = offset (ds = ss) of the interrupted EFLAGS dword,
; ebp = register frame (R_*). Runs the real-mode handler; software interrupts get the
; registers and the arithmetic flags back.
reflect_body:
        cmp bl, 21h
        jne .n21
        call tab_check
        cmp byte [ebp+R_EAX+1], 4Bh
        jne .n4b
        mov esi, rb_exec21
        jmp rule_break_here
.n4b:   cmp byte [ebp+R_EAX+1], 4Ch
        jne .n21
        mov al, [ebp+R_EAX]
        jmp terminate
.n21:   cmp bl, 2Fh
        jne .n2f
        cmp word [ebp+R_EAX], 1686h
        jne .n2f
        mov word [ebp+R_EAX], 0
        ret
.n2f:   call rm_clear
        mov eax, [ebp+R_EDI]
        mov [rmregs+00h], eax
        mov eax, [ebp+R_ESI]
        mov [rmregs+04h], eax
        mov eax, [ebp+R_EBP]
        mov [rmregs+08h], eax
        mov eax, [ebp+R_EBX]
        mov [rmregs+10h], eax
        mov eax, [ebp+R_EDX]
        mov [rmregs+14h], eax
        mov eax, [ebp+R_ECX]
        mov [rmregs+18h], eax
        mov eax, [ebp+R_EAX]
        mov [rmregs+1Ch], eax
        mov ax, [esi]
        and ax, 0FDFFh          ; the real-mode handler starts with IF clear
        mov [rmregs+20h], ax
        cmp byte [irq_inst+ebx], 0
        je .ivt
        mov eax, [orig_rm+ebx*4]    ; not through our own real-mode hook
        mov [rm_target], eax
        mov byte [rm_kind], 0
        call rm_call
        jmp .done
.ivt:   mov eax, ebx
        call rm_int
.done:  cmp bl, 08h             ; IRQs: registers untouched
        jb .soft
        cmp bl, 0Fh
        jbe .out
        cmp bl, 70h
        jb .soft
        cmp bl, 77h
        jbe .out
.soft:  mov eax, [rmregs+00h]
        mov [ebp+R_EDI], eax
        mov eax, [rmregs+04h]
        mov [ebp+R_ESI], eax
        mov eax, [rmregs+08h]
        mov [ebp+R_EBP], eax
        mov eax, [rmregs+10h]
        mov [ebp+R_EBX], eax
        mov eax, [rmregs+14h]
        mov [ebp+R_EDX], eax
        mov eax, [rmregs+18h]
        mov [ebp+R_ECX], eax
        mov eax, [rmregs+1Ch]
        mov [ebp+R_EAX], eax
        mov ax, [rmregs+20h]
        and ax, 08D5h
        and word [esi], ~08D5h
        or [esi], ax
.out:   ret

; ---------------------------------------------------------------- INT 31h
int31:  push dword 131h          ; frame as for the other INT n: eip at +52, eflags +60
        ENTER0
        mov eax, [ebp+64]
        mov [last_esp3], eax
        mov ax, [ebp+68]
        mov [last_ss3], ax
        call tab_check
        and byte [ebp+60], 0FEh
        mov ax, [ebp+R_EAX]
        mov esi, fn_table
.l:     cmp word [esi], 0FFFFh
        je .unsup
        cmp [esi], ax
        je .found
        add esi, 6
        jmp .l
.found: call [esi+2]
        jnc .out
        jmp .err
.unsup: mov ax, 8001h
.err:   mov [ebp+R_EAX], ax
        or byte [ebp+60], 1
.out:   call tab_update
        LEAVE0 4

fn_table:
        dw 0000h
        dd f0000
        dw 0001h
        dd f0001
        dw 0002h
        dd f0002
        dw 0003h
        dd f0003
        dw 0006h
        dd f0006
        dw 0007h
        dd f0007
        dw 0008h
        dd f0008
        dw 0009h
        dd f0009
        dw 000Ah
        dd f000A
        dw 000Bh
        dd f000B
        dw 000Ch
        dd f000C
        dw 0100h
        dd f0100
        dw 0101h
        dd f0101
        dw 0200h
        dd f0200
        dw 0201h
        dd f0201
        dw 0202h
        dd f0202
        dw 0203h
        dd f0203
        dw 0204h
        dd f0204
        dw 0205h
        dd f0205
        dw 0300h
        dd f0300
        dw 0301h
        dd f0300
        dw 0302h
        dd f0300
        dw 0400h
        dd f0400
        dw 0500h
        dd f0500
        dw 0501h
        dd f0501
        dw 0502h
        dd f0502
        dw 0600h
        dd f_ok
        dw 0601h
        dd f_ok
        dw 0900h
        dd f0900
        dw 0901h
        dd f0901
        dw 0902h
        dd f0902
        dw 0303h
        dd f0303
        dw 0304h
        dd f0304
        dw 0305h
        dd f0305
        dw 0306h
        dd f0306
        dw 0FFFFh

f_ok:   clc
        ret

err8021: mov ax, 8021h
        stc
        ret
err8022: mov ax, 8022h
        stc
        ret

f0000:  movzx ecx, word [ebp+R_ECX]
        test ecx, ecx
        jz err8021
        call alloc_desc
        jnc .ok
        mov ax, 8011h
        ret
.ok:    mov [ebp+R_EAX], ax
        ret

f0001:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        movzx eax, ax
        shr eax, 3
        cmp byte [desc_used+eax], 1 ; not a 0100h one
        jne err8022
        mov dword [edi], 0
        mov dword [edi+4], 0
        sub edi, ldt
        shr edi, 3
        mov byte [desc_used+edi], 0
        mov ax, [ebp+R_EBX]
        and ax, 0FFF8h
zero_segs:                      ; ax = selector (RPL masked) freed: clear saved segment registers
        mov ecx, 4
        xor ebx, ebx
.z:     mov dx, [ebp+ebx]
        and dx, 0FFF8h
        cmp dx, ax
        jne .n
        mov dword [ebp+ebx], 0
.n:     add ebx, 4
        loop .z
        clc
        ret

; 0002h: one selector per real-mode segment, given again for the same segment; 0001h may
; not free it
f0002:  mov dx, [ebp+R_EBX]
        xor esi, esi
.f:     cmp esi, [nseg2]
        jae .new
        cmp [seg2_seg+esi*2], dx
        je .old
        inc esi
        jmp .f
.old:   mov ax, [seg2_sel+esi*2]
        mov [ebp+R_EAX], ax
        clc
        ret
.new:   cmp esi, 32
        jae .none
        movzx eax, dx
        shl eax, 4
        mov ecx, 0FFFFh
        mov dx, 0092h
        call new_desc
        jc .none
        mov dx, [ebp+R_EBX]
        mov [seg2_seg+esi*2], dx
        mov [seg2_sel+esi*2], ax
        inc dword [nseg2]
        mov [ebp+R_EAX], ax
        movzx eax, ax
        shr eax, 3
        mov byte [desc_used+eax], 3
        clc
        ret
.none:  mov ax, 8011h
        stc
        ret

f0003:  mov word [ebp+R_EAX], 8
        clc
        ret

get_base:                       ; edi desc -> eax base
        mov al, [edi+7]
        mov ah, al
        mov al, [edi+4]
        shl eax, 16
        mov ax, [edi+2]
        ret

f0006:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        call get_base
        mov [ebp+R_EDX], ax
        shr eax, 16
        mov [ebp+R_ECX], ax
        clc
        ret

f0007:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        mov ax, [ebp+R_ECX]
        shl eax, 16
        mov ax, [ebp+R_EDX]
        mov [edi+2], ax
        shr eax, 16
        mov [edi+4], al
        mov [edi+7], ah
        clc
        ret

f0008:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        mov ax, [ebp+R_ECX]
        shl eax, 16
        mov ax, [ebp+R_EDX]
        mov dl, [edi+6]
        and dl, 70h
        cmp eax, 0FFFFFh
        jbe .s
        mov ecx, eax
        and ecx, 0FFFh
        cmp ecx, 0FFFh
        jne err8021
        shr eax, 12
        or dl, 80h
.s:     mov [edi], ax
        shr eax, 16
        and al, 0Fh
        or al, dl
        mov [edi+6], al
        clc
        ret

f0009:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        mov cx, [ebp+R_ECX]
        call chk_rights
        jc err8021
        mov [edi+5], cl
        mov al, [edi+6]
        and al, 0Fh
        and ch, 0D0h
        or al, ch
        mov [edi+6], al
        clc
        ret

f000A:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        mov esi, edi
        mov ecx, 1
        call alloc_desc
        jnc .ok
        mov ax, 8011h
        ret
.ok:    movzx edi, ax
        and edi, 0FFF8h
        add edi, ldt
        mov ecx, [esi]
        mov [edi], ecx
        mov ecx, [esi+4]
        mov [edi+4], ecx
        mov cl, [edi+5]
        and cl, 0F0h
        or cl, 02h
        mov [edi+5], cl
        mov [ebp+R_EAX], ax
        clc
        ret

client_ptr:                     ; -> gs = client es, ebx = client edi
        mov gs, [ebp+F_ES]
        mov ebx, [ebp+R_EDI]
        cmp byte [cl_32], 0
        jne .r
        movzx ebx, bx
.r:     ret

f000B:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        call client_ptr
        mov eax, [edi]
        mov [gs:ebx], eax
        mov eax, [edi+4]
        mov [gs:ebx+4], eax
        clc
        ret

f000C:  mov ax, [ebp+R_EBX]
        call check_sel
        jc err8022
        call client_ptr
        mov eax, [gs:ebx+4]
        mov cl, ah
        mov ch, [gs:ebx+6]
        call chk_rights
        jc err8021
        mov eax, [gs:ebx]
        mov [edi], eax
        mov eax, [gs:ebx+4]
        mov [edi+4], eax
        clc
        ret

; chk_rights: cl = access byte, ch = extended type (bits 4-7): the 0.9 rules for 0009h:
; code or data (bit 4 set), DPL equal to the client's privilege (3), CH bit 5 clear
chk_rights:
        test cl, 10h
        jz .bad
        mov al, cl
        and al, 60h
        cmp al, 60h
        jne .bad
        test ch, 20h
        jnz .bad
        clc
        ret
.bad:   stc
        ret

f0100:  call rm_clear            ; one guard paragraph after the client's block
        mov dword [rmregs+1Ch], 4800h
        movzx eax, word [ebp+R_EBX]
        inc eax
        cmp eax, 0FFFFh
        jbe .sz
        mov eax, 0FFFFh
.sz:    mov [rmregs+10h], eax
        mov al, 21h
        call rm_int
        test byte [rmregs+20h], 1
        jz .ok
        mov ax, [rmregs+10h]    ; the largest the client could have
        sub ax, 1
        adc ax, 0
        mov [ebp+R_EBX], ax
        mov ax, [rmregs+1Ch]
        stc
        ret
.ok:    movzx eax, word [rmregs+1Ch]
        mov [ebp+R_EAX], ax
        shl eax, 4
        push es
        push eax
        mov edi, eax            ; poison it, the guard too
        movzx ecx, word [ebp+R_EBX]
        inc ecx
        shl ecx, 2
        mov eax, POISON
        mov dx, FLAT
        mov es, dx
        cld
        rep stosd
        pop eax
        pop es
        movzx ecx, word [ebp+R_EBX]
        shl ecx, 4
        dec ecx
        mov dx, 0092h
        call new_desc
        jnc .d
        call rm_clear           ; no selector: the block goes back
        mov ax, [ebp+R_EAX]
        mov [rmregs+22h], ax
        mov dword [rmregs+1Ch], 4900h
        mov al, 21h
        call rm_int
        mov ax, 8011h
        stc
        ret
.d:     mov [ebp+R_EDX], ax
        movzx eax, ax
        shr eax, 3
        mov byte [desc_used+eax], 2 ; a 0100h selector: only 0101h frees it
        clc
        ret

f0101:  mov ax, [ebp+R_EDX]
        call check_sel
        jc err8022
        movzx eax, ax
        shr eax, 3
        cmp byte [desc_used+eax], 2
        jne err8022
        call get_base
        push eax                ; the guard paragraph (the last of the DOS block) intact?
        movzx ecx, word [fs:eax-10h+3]
        shl ecx, 4
        lea eax, [eax+ecx-10h]
        mov ecx, 4
.g:     cmp dword [fs:eax+ecx*4-4], POISON
        jne .guard
        loop .g
        pop eax
        shr eax, 4
        call rm_clear
        mov [rmregs+22h], ax
        mov dword [rmregs+1Ch], 4900h
        mov al, 21h
        call rm_int
        test byte [rmregs+20h], 1
        jz .ok
        mov ax, [rmregs+1Ch]
        stc
        ret
.ok:    mov ax, [ebp+R_EDX]
        call check_sel
        mov dword [edi], 0
        mov dword [edi+4], 0
        jmp f0101f
.guard: mov esi, rb_g0100
        jmp rule_break_here
f0101f:
        mov dword [edi+4], 0
        sub edi, ldt
        shr edi, 3
        mov byte [desc_used+edi], 0
        mov ax, [ebp+R_EDX]
        and ax, 0FFF8h
        jmp zero_segs

f0200:  movzx ebx, byte [ebp+R_EBX]
        mov eax, [fs:ebx*4]
        mov [ebp+R_EDX], ax
        shr eax, 16
        mov [ebp+R_ECX], ax
        clc
        ret

f0201:  movzx ebx, byte [ebp+R_EBX]
        cmp byte [ivt_saved+ebx], 0 ; the vector before the client's first change
        jne .s
        mov eax, [fs:ebx*4]
        mov [ivt_before+ebx*4], eax
        mov byte [ivt_saved+ebx], 1
.s:     mov ax, [ebp+R_EDX]
        mov [fs:ebx*4], ax
        mov ax, [ebp+R_ECX]
        mov [fs:ebx*4+2], ax
        clc
        ret

f0202:  movzx ebx, byte [ebp+R_EBX]
        cmp ebx, 20h
        jae err8021
        mov eax, [exc_vec+ebx*8]
        mov [ebp+R_EDX], eax
        mov ax, [exc_vec+ebx*8+4]
        mov [ebp+R_ECX], ax
        clc
        ret

f0203:  movzx ebx, byte [ebp+R_EBX]
        cmp ebx, 20h
        jae err8021
        mov ax, [ebp+R_ECX]
        cmp ax, HCODE3
        je .ok
        call check_sel
        jc err8022
        test byte [edi+5], 08h  ; must be a code segment
        jz err8022
.ok:    mov eax, [ebp+R_EDX]
        cmp byte [cl_32], 0
        jne .w
        movzx eax, ax
.w:     mov [exc_vec+ebx*8], eax
        mov ax, [ebp+R_ECX]
        mov [exc_vec+ebx*8+4], ax
        clc
        ret

f0204:  movzx ebx, byte [ebp+R_EBX]
        mov eax, [pm_vec+ebx*8]
        mov [ebp+R_EDX], eax
        mov ax, [pm_vec+ebx*8+4]
        mov [ebp+R_ECX], ax
        clc
        ret

f0205:  movzx ebx, byte [ebp+R_EBX]
        mov ax, [ebp+R_ECX]
        cmp ax, HCODE3          ; the host's own defaults may be put back
        je .ok
        call check_sel
        jc err8022
        test byte [edi+5], 08h  ; must be a code segment
        jz err8022
.ok:    mov eax, [ebp+R_EDX]
        cmp byte [cl_32], 0
        jne .w
        movzx eax, ax
.w:     mov [pm_vec+ebx*8], eax
        mov ax, [ebp+R_ECX]
        mov [pm_vec+ebx*8+4], ax
        ; an IRQ vector: ticks that come in real mode must reach the handler too
        mov ecx, ebx
        sub ecx, 8
        cmp ebx, 10h
        jb .irq
        lea ecx, [ebx-70h+8]
        cmp ebx, 70h
        jb .done
        cmp ebx, 77h
        ja .done
.irq:   cmp ebx, 8
        jb .done
        cmp ax, HCODE3
        setne byte [irq_hooked+ebx]
        cmp byte [irq_inst+ebx], 0
        jne .done
        mov eax, [fs:ebx*4]
        mov [orig_rm+ebx*4], eax
        mov ax, [hostseg]
        shl eax, 16
        shl ecx, 4
        lea eax, [eax+ecx+rmstubs]
        mov [fs:ebx*4], eax
        mov byte [irq_inst+ebx], 1
.done:  clc
        ret

f0300:  call client_ptr
        xor ecx, ecx
.c:     mov al, [gs:ebx+ecx]
        mov [rmregs+ecx], al
        inc ecx
        cmp ecx, 32h
        jb .c
        movzx ecx, word [ebp+R_ECX]
        cmp ecx, 64
        ja err8021
        mov [stk_words], cx
        mov gs, [ebp+68]
        mov edx, [ebp+64]
        xor esi, esi
        jecxz .nos
.s:     mov ax, [gs:edx+esi*2]  ; the client's stack (SS:ESP at the INT 31h)
        mov [stkcopy+esi*2], ax
        inc esi
        loop .s
.nos:   mov ax, [ebp+R_EAX]
        cmp ax, 0300h
        jne .far
        mov al, [ebp+R_EBX]
        call rm_int
        jmp .back
.far:   mov ecx, [rmregs+2Ah]   ; IP, CS
        mov [rm_target], ecx
        mov byte [rm_kind], 1
        cmp ax, 0301h
        je .k
        mov byte [rm_kind], 0
.k:     call rm_call
.back:  call client_ptr
        xor ecx, ecx
.c2:    mov al, [rmregs+ecx]
        mov [gs:ebx+ecx], al
        inc ecx
        cmp ecx, 32h
        jb .c2
        mov word [stk_words], 0
        clc
        ret

f0400:  mov word [ebp+R_EAX], 005Ah
        mov word [ebp+R_EBX], 0003h
        mov byte [ebp+R_ECX], 3
        mov word [ebp+R_EDX], 0870h
        clc
        ret

f0500:  call client_ptr
        xor ecx, ecx
.f:     mov dword [gs:ebx+ecx*4], -1
        inc ecx
        cmp ecx, 12
        jb .f
        xor eax, eax
        cmp byte [have_xms], 0
        je .w
        call rm_clear
        mov dword [rmregs+1Ch], 0800h
        call rm_xms
        movzx eax, word [rmregs+1Ch]
        sub eax, 3 + GUARDK     ; what 0501h needs beside the block
        jnc .k
        xor eax, eax
.k:     shl eax, 10
.w:     call client_ptr
        mov [gs:ebx], eax
        clc
        ret

; 0501h: an XMS block of size + 3 KiB (to align the client's address to 4 KiB) + a guard,
; all filled with POISON; the handle is SI = D100h + slot, DI = the XMS handle
f0501:  cmp byte [have_xms], 0
        je .nomem
        xor esi, esi
.slot:  cmp word [xms_tab+esi*2], 0
        je .got
        inc esi
        cmp esi, MAXXMS
        jb .slot
        jmp .nomem
.got:   mov ax, [ebp+R_EBX]
        shl eax, 16
        mov ax, [ebp+R_ECX]
        test eax, eax
        jz err8021
        mov [xms_size+esi*4], eax
        add eax, 1023
        jc .nomem
        shr eax, 10
        add eax, 3 + GUARDK
        cmp eax, 0FFFFh
        ja .nomem
        push eax
        call rm_clear
        mov [rmregs+14h], eax
        mov dword [rmregs+1Ch], 0900h
        call rm_xms
        pop ecx                 ; KiB
        cmp word [rmregs+1Ch], 1
        jne .nomem
        mov dx, [rmregs+14h]
        mov [xms_tab+esi*2], dx
        call rm_clear
        mov [rmregs+14h], dx
        mov dword [rmregs+1Ch], 0C00h
        call rm_xms
        cmp word [rmregs+1Ch], 1
        jne .nolock
        mov ax, [rmregs+14h]    ; DX high
        shl eax, 16
        mov ax, [rmregs+10h]    ; BX low
        push es
        mov edi, eax
        shl ecx, 8              ; dwords
        mov eax, POISON
        mov dx, FLAT
        mov es, dx
        cld
        rep stosd
        pop es
        mov ax, [rmregs+14h]
        shl eax, 16
        mov ax, [rmregs+10h]
        add eax, 0FFFh
        and eax, 0FFFFF000h
        mov [xms_lin+esi*4], eax
        mov [ebp+R_ECX], ax
        shr eax, 16
        mov [ebp+R_EBX], ax
        lea eax, [esi+0D100h]
        mov [ebp+R_ESI], ax
        mov ax, [xms_tab+esi*2]
        mov [ebp+R_EDI], ax
        clc
        ret
.nolock:
        call rm_clear
        mov ax, [xms_tab+esi*2]
        mov [rmregs+14h], ax
        mov dword [rmregs+1Ch], 0A00h
        call rm_xms
        mov word [xms_tab+esi*2], 0
.nomem: mov ax, 8013h
        stc
        ret

f0502:  movzx esi, word [ebp+R_ESI]
        sub esi, 0D100h
        jc .bad
        cmp esi, MAXXMS
        jae .bad
        mov ax, [ebp+R_EDI]
        test ax, ax
        jz .bad
        cmp [xms_tab+esi*2], ax
        je .got
.bad:   mov ax, 8023h
        stc
        ret
.got:   mov eax, [xms_lin+esi*4]    ; the guard after the block intact?
        add eax, [xms_size+esi*4]
        add eax, 3
        and eax, ~3
        mov ecx, GUARDK*256 - 1
.g:     cmp dword [fs:eax+ecx*4-4], POISON
        jne .guard
        loop .g
        call rm_clear
        mov ax, [xms_tab+esi*2]
        mov [rmregs+14h], ax
        mov dword [rmregs+1Ch], 0D00h
        call rm_xms
        call rm_clear
        mov ax, [xms_tab+esi*2]
        mov [rmregs+14h], ax
        mov dword [rmregs+1Ch], 0A00h
        call rm_xms
        mov word [xms_tab+esi*2], 0
        clc
        ret
.guard: mov esi, rb_g0501
        jmp rule_break_here

; 0303h: a real-mode callback: DS:ESI the procedure, ES:EDI the call structure
f0303:  xor ebx, ebx
.f:     cmp byte [cb_used+ebx], 0
        je .got
        inc ebx
        cmp ebx, NCB
        jb .f
        mov ax, 8015h
        stc
        ret
.got:   mov ax, [ebp+F_DS]
        call check_sel
        jc err8022
        test byte [edi+5], 08h
        jz err8022
        mov [cb_pm_sel+ebx*2], ax
        mov eax, [ebp+R_ESI]
        mov [cb_pm_off+ebx*4], eax
        mov ax, [ebp+F_ES]
        call check_sel
        jc err8022
        mov [cb_st_sel+ebx*2], ax
        mov eax, [ebp+R_EDI]
        mov [cb_st_off+ebx*4], eax
        push ebx
        xor eax, eax            ; a selector for the real-mode stack (DS:ESI at the call)
        mov ecx, 0FFFFh
        mov dx, 0092h
        call new_desc
        pop ebx
        jc .nosel
        mov [cb_sssel+ebx*2], ax
        mov byte [cb_used+ebx], 1
        mov ax, [hostseg]
        mov [ebp+R_ECX], ax
        lea eax, [ebx*8+cbstubs]
        mov [ebp+R_EDX], ax
        clc
        ret
.nosel: mov ax, 8015h
        stc
        ret

f0304:  mov ax, [ebp+R_ECX]
        cmp ax, [hostseg]
        jne .bad
        movzx eax, word [ebp+R_EDX]
        sub eax, cbstubs
        jc .bad
        test eax, 7
        jnz .bad
        shr eax, 3
        cmp eax, NCB
        jae .bad
        cmp byte [cb_used+eax], 0
        je .bad
        mov byte [cb_used+eax], 0
        movzx ebx, word [cb_sssel+eax*2]
        shr ebx, 3
        mov byte [desc_used+ebx], 0
        mov dword [ldt+ebx*8], 0
        mov dword [ldt+ebx*8+4], 0
        clc
        ret
.bad:   mov ax, 8024h
        stc
        ret

; 0305h: no state to save (AX = 0); the save/restore routines are a RETF each
f0306:  mov ax, [hostseg]        ; BX:CX real to protected, SI:EDI protected to real
        mov [ebp+R_EBX], ax
        mov word [ebp+R_ECX], rm_raw2pm
        mov word [ebp+R_ESI], HCODE3
        mov dword [ebp+R_EDI], r3_raw
        clc
        ret
f0305:  mov word [ebp+R_EAX], 0
        mov ax, [hostseg]
        mov [ebp+R_EBX], ax
        mov word [ebp+R_ECX], rm_retf
        mov word [ebp+R_ESI], HCODE3
        mov dword [ebp+R_EDI], r3_retf
        clc
        ret

f0900:  mov al, [ebp+61]        ; EFLAGS bits 8-15
        shr al, 1
        and al, 1
        mov [ebp+R_EAX], al
        and byte [ebp+61], 0FDh
        clc
        ret
f0901:  mov al, [ebp+61]
        shr al, 1
        and al, 1
        mov [ebp+R_EAX], al
        or byte [ebp+61], 02h
        clc
        ret
f0902:  mov al, [ebp+61]
        shr al, 1
        and al, 1
        mov [ebp+R_EAX], al
        clc
        ret

; ---------------------------------------------------------------- IDT targets (32 bytes each)
%macro idtstub 1
%%s:
%if %1 < 8
        push dword 0
        push dword %1
        jmp exception_common
%elif %1 < 16
        push dword %1
        jmp irq_or_exc
%elif %1 = 31h
        jmp int31
%elif %1 >= 70h && %1 <= 77h
        push dword 100h + %1
        jmp hw_int
%else
        push dword 100h + %1
        jmp sw_int
%endif
        times 32-($-%%s) db 0CCh
%endmacro
%macro defstub 1                ; ring 3 (HCODE3): the host's default for vector or code %1
%%d:    push dword %1
        call SVCGATE:0
%if %1 < 100h
        add esp, 4
        iretd
%else
        jmp $                   ; the exception default does not return
%endif
        times 16-($-%%d) db 0CCh
%endmacro

        align 32
idt_stubs:
%assign n 0
%rep 256
        idtstub n
%assign n n+1
%endrep

        align 16
r3defaults:                     ; what 0204h gives before the client sets a vector
%assign n 0
%rep 256
        defstub n
%assign n n+1
%endrep
r3excdef:                       ; what 0202h gives before the client sets a handler
%assign n 0
%rep 32
        defstub 100h+n
%assign n n+1
%endrep
r3_ret: call RETGATE:0          ; ring 3: a client handler returned (IRET or RETF) here
        jmp $
r3_retf: retf                   ; 0305h's protected-mode routine
r3_raw: call RAWGATE:0          ; 0306h: the client jumps here to go to real mode
        jmp $

; ---------------------------------------------------------------- IRQs taken in real mode
        BITS 16
%macro rmstub 1
%%r:    sub sp, 2
        push word %1
        jmp rm_irq_common
        times 16-($-%%r) db 0CCh
%endmacro
        align 16
rmstubs:
%assign v 8
%rep 16
        rmstub v
%if v = 15
%assign v 70h
%else
%assign v v+1
%endif
%endrep

rm_irq_common:                  ; [sp] = vector, spare word, IRET frame
        push bp
        mov bp, sp
        push bx
        mov bx, [bp+2]
        cmp byte [cs:client_active], 0
        je .chain
        cmp byte [cs:irq_depth], 0  ; one level only: deeper ones go to real mode
        jne .chain
        cmp byte [cs:irq_hooked+bx], 0
        je .chain
        mov [cs:irq_vec], bl
        pop bx
        pop bp
        add sp, 4
        pushad
        push ds
        push es
        push fs
        push gs
        mov [cs:rmirq_sp], sp
        mov [cs:rmirq_ss], ss
        push cs
        pop ds
        inc byte [irq_depth]
        sub word [rm_sp_top], 1024
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:pm_irq
.chain: shl bx, 2
        push ax
        mov ax, [cs:orig_rm+bx]
        mov [bp+2], ax
        mov ax, [cs:orig_rm+bx+2]
        mov [bp+4], ax
        pop ax
        pop bx
        pop bp
        retf

        BITS 32
pm_irq: mov ax, HDATA
        mov ds, ax
        mov ss, [cs:hstk0_sel]
        mov esp, irq_stack_top
        push dword 2
        popfd
        PMRELOAD
        mov ax, FLAT
        mov fs, ax
        push dword [last_esp3]
        push word [last_ss3]
        movzx ebx, byte [irq_vec]
        mov ax, [last_ss3]
        mov ecx, [last_esp3]
        call lstk_pos
        sub edx, 12
        mov ax, HSTK3
        mov es, ax
        mov dword [es:edx], r3_ret
        mov dword [es:edx+4], HCODE3
        mov dword [es:edx+8], 202h
        mov eax, [pm_vec+ebx*8]
        mov [call_eip], eax
        movzx eax, word [pm_vec+ebx*8+4]
        mov [call_cs], eax
        mov dword [call_fl], 2
        call call_ring3
        pop word [last_ss3]
        pop dword [last_esp3]
pm_irq_ret:
        cli
        jmp HCODE16:.r16
        BITS 16
.r16:   mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0FEh
        mov cr0, eax
        db 0EAh
        dw .rr
.patch: dw 0
.rr:    mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        add word [rm_sp_top], 1024
        dec byte [irq_depth]
        mov ss, [rmirq_ss]
        mov sp, [rmirq_sp]
        pop gs
        pop fs
        pop es
        pop ds
        popad
        iret
        BITS 32

; ---------------------------------------------------------------- 0306h raw switches
; protected to real: reached through RAWGATE from r3_raw (ring 3): AX = DS, CX = ES,
; DX = SS, BX = SP, SI = CS, DI = IP in real mode; IF as it was; FS = GS = 0
raw_to_rm:
        pushfd
        cli
        push ds
        push eax
        mov ax, HDATA
        mov ds, ax
        pop eax
        mov [rw_eax], eax
        mov [rw_ecx], ecx
        mov [rw_edx], edx
        mov [rw_ebx], ebx
        mov [rw_esi], esi
        mov [rw_edi], edi
        pop eax
        pop eax
        mov [rw_fl], eax
        mov byte [raw_rm], 1
        mov eax, [lvl_top]      ; nothing of the client's stays on the host stack
        mov [tss_esp0], eax
        mov dword [r3depth], 0
        mov eax, [rw_eax]
        jmp HCODE16:.r16
        BITS 16
.r16:   mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0FEh
        mov cr0, eax
        db 0EAh
        dw .rr
.patch: dw 0
.rr:    mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        mov ss, [rw_edx]
        mov sp, [rw_ebx]
        mov es, [rw_ecx]
        xor ax, ax
        mov fs, ax
        mov gs, ax
        mov ax, [rw_fl]
        and ax, 0FFFh
        push ax
        push word [rw_esi]
        push word [rw_edi]
        mov ecx, [rw_ecx]
        mov edx, [rw_edx]
        mov ebx, [rw_ebx]
        mov esi, [rw_esi]
        mov edi, [rw_edi]
        mov eax, [rw_eax]
        mov ds, [rw_eax]
        iret
; real to protected: the client jumps to hostseg:rm_raw2pm with AX = DS, CX = ES, DX = SS,
; (E)BX = (E)SP, SI = CS, (E)DI = (E)IP (selectors of its own)
rm_raw2pm:
        pushf
        cli
        pop word [cs:rw_fl]
        mov [cs:rw_eax], eax
        mov [cs:rw_ecx], ecx
        mov [cs:rw_edx], edx
        mov [cs:rw_ebx], ebx
        mov [cs:rw_esi], esi
        mov [cs:rw_edi], edi
        push cs
        pop ds
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:pm_raw
        BITS 32
pm_raw: mov ax, HDATA
        mov ds, ax
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        push dword 2
        popfd
        PMRELOAD
        mov [tss_esp0], esp
        mov byte [raw_rm], 0
        mov ax, FLAT
        mov fs, ax
        mov ax, [rw_esi]        ; CS: a code selector of the client's
        call check_sel
        jc .bad
        mov al, [edi+5]
        and al, 18h
        cmp al, 18h
        jne .bad
        mov ax, [rw_edx]        ; SS: writable data
        call check_sel
        jc .bad
        mov al, [edi+5]
        and al, 1Ah
        cmp al, 12h
        jne .bad
        mov ax, [rw_eax]        ; DS, ES: 0 or the client's
        test ax, 0FFFCh
        jz .d1
        call check_sel
        jc .bad
.d1:    mov ax, [rw_ecx]
        test ax, 0FFFCh
        jz .d2
        call check_sel
        jc .bad
.d2:    movzx eax, word [rw_edx]
        push eax
        mov eax, [rw_ebx]
        cmp byte [cl_32], 0
        jne .e32
        movzx eax, ax
.e32:   push eax
        mov eax, [rw_fl]
        and eax, 0FD5h
        or eax, 2
        push eax
        movzx eax, word [rw_esi]
        push eax
        mov eax, [rw_edi]
        cmp byte [cl_32], 0
        jne .i32
        movzx eax, ax
.i32:   push eax
        call tab_update
        mov es, [rw_ecx]
        xor eax, eax
        mov fs, ax
        mov gs, ax
        push dword [rw_eax]
        mov eax, [rw_eax]
        mov ecx, [rw_ecx]
        mov edx, [rw_edx]
        mov ebx, [rw_ebx]
        mov esi, [rw_esi]
        mov edi, [rw_edi]
        pop ds
        iretd
.bad:   mov esi, rb_rawsel
        mov word [rb_cs], 0
        mov dword [rb_eip], 0
        jmp rule_break

; ---------------------------------------------------------------- real-mode callbacks (0303h)
        BITS 16
rm_retf: retf                   ; 0305h's real-mode routine
        align 8
cbstubs:
%assign c 0
%rep NCB
        push word c
        jmp near rm_cb
        times 8-(($-cbstubs) % 8) db 90h
%assign c c+1
%endrep
rm_cb:  pushf                   ; [sp] = flags, index, the caller's return address
        cli
        push ds
        push cs
        pop ds
        pop word [cbr+24h]
        pop word [cbr+20h]
        pop word [cb_idx]
        mov [cbr+00h], edi
        mov [cbr+04h], esi
        mov [cbr+08h], ebp
        mov [cbr+10h], ebx
        mov [cbr+14h], edx
        mov [cbr+18h], ecx
        mov [cbr+1Ch], eax
        mov [cbr+22h], es
        mov [cbr+26h], fs
        mov [cbr+28h], gs
        mov dword [cbr+2Ah], 0FFFFFFFFh ; CS:IP: the client's procedure must set them
        mov [cbr+2Eh], sp
        mov [cbr+30h], ss
        cmp byte [cb_depth], 2
        jae .deep
        inc byte [cb_depth]
        sub word [rm_sp_top], 1024
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:pm_cb
.deep:  mov byte [cb_deep_flag], 1
        mov ax, cs
        mov ss, ax
        mov sp, rm_stack_top
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HCODE32:pm_cbdeep
        BITS 32
pm_cbdeep:
        mov ax, HDATA
        mov ds, ax
        mov ss, [cs:hstk0_sel]
        mov esp, [lvl_top]
        PMRELOAD
        mov esi, rb_cbdeep
        mov word [rb_cs], 0
        mov dword [rb_eip], 0
        jmp rule_break
pm_cb:  mov ax, HDATA
        mov ds, ax
        mov ss, [cs:hstk0_sel]
        mov esp, cb_stack_top
        cmp byte [cb_depth], 1
        je .s
        sub esp, 1024
.s:     push dword 2
        popfd
        PMRELOAD
        mov ax, FLAT
        mov fs, ax
        push dword [last_esp3]
        push word [last_ss3]
        mov ebx, [cb_idx]
        mov ax, [cb_st_sel+ebx*2]   ; the registers into the client's structure
        call check_sel
        jc .bades
        call get_base
        add eax, [cb_st_off+ebx*4]
        xor ecx, ecx
.c1:    mov dl, [cbr+ecx]
        mov [fs:eax+ecx], dl
        inc ecx
        cmp ecx, 32h
        jb .c1
        mov ax, [cb_sssel+ebx*2]    ; DS:ESI = the real-mode stack
        call check_sel
        movzx eax, word [cbr+30h]
        shl eax, 4
        mov [edi+2], ax
        shr eax, 16
        mov [edi+4], al
        mov [edi+7], ah
        call tab_update
        mov ax, [cb_sssel+ebx*2]
        mov [call_ds], ax
        movzx eax, word [cbr+2Eh]
        mov [call_esi], eax
        mov ax, [cb_st_sel+ebx*2]
        mov [call_es], ax
        mov eax, [cb_st_off+ebx*4]
        mov [call_edi], eax
        mov ax, [cb_pm_sel+ebx*2]
        movzx eax, ax
        mov [call_cs], eax
        mov eax, [cb_pm_off+ebx*4]
        mov [call_eip], eax
        mov dword [call_fl], 2
        mov ax, [last_ss3]
        mov ecx, [last_esp3]
        call lstk_pos
        sub edx, 12
        mov ax, HSTK3
        mov es, ax
        mov dword [es:edx], r3_ret
        mov dword [es:edx+4], HCODE3
        mov dword [es:edx+8], 202h
        mov byte [call_mode], 2
        call call_ring3
        mov byte [call_mode], 0
        pop word [last_ss3]
        pop dword [last_esp3]
        mov ax, [ret_es]            ; ES:EDI at the IRET: the structure to go back with
        call check_sel
        jc .bades
        call get_base
        add eax, [ret_edi]
        xor ecx, ecx
.c2:    mov dl, [fs:eax+ecx]
        mov [cbr+ecx], dl
        inc ecx
        cmp ecx, 32h
        jb .c2
        cmp dword [cbr+2Ah], 0FFFFFFFFh
        je .noip
        cli
        jmp HCODE16:.r16
.bades: mov esi, rb_cbes
        jmp .rb
.noip:  mov esi, rb_cbip
.rb:    movzx eax, word [cb_pm_sel+ebx*2]
        mov [rb_cs], ax
        mov eax, [cb_pm_off+ebx*4]
        mov [rb_eip], eax
        jmp rule_break
        BITS 16
.r16:   mov ax, HDATA
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0FEh
        mov cr0, eax
        db 0EAh
        dw .rr
.patch: dw 0
.rr:    mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        add word [rm_sp_top], 1024
        dec byte [cb_depth]
        mov ss, [cbr+30h]
        mov sp, [cbr+2Eh]
        push word [cbr+20h]
        push word [cbr+2Ch]
        push word [cbr+2Ah]
        mov es, [cbr+22h]
        mov fs, [cbr+26h]
        mov gs, [cbr+28h]
        mov edi, [cbr+00h]
        mov esi, [cbr+04h]
        mov ebp, [cbr+08h]
        mov ebx, [cbr+10h]
        mov edx, [cbr+14h]
        mov ecx, [cbr+18h]
        mov eax, [cbr+1Ch]
        mov ds, [cbr+24h]
        iret
        BITS 32

; ---------------------------------------------------------------- tables
        align 8
gdt:    dq 0
        dw 0FFFFh, 0            ; 08 host code, 32-bit
        db 0, 9Ah, 40h, 0
        dw 0FFFFh, 0            ; 10 host code, 16-bit
        db 0, 9Ah, 00h, 0
        dw 0FFFFh, 0            ; 18 host data, 64 KiB
        db 0, 92h, 00h, 0
        dw 0FFFFh, 0            ; 20 flat data, 4 GiB
        db 0, 92h, 0CFh, 0
%ifdef ALLOWIO
        dw 104+8192, 0          ; 28 TSS with an I/O bitmap that allows every port
%else
        dw 103, 0               ; 28 TSS (no I/O bitmap: IN/OUT at ring 3 fault)
%endif
        db 0, 89h, 00h, 0
        dw NGDT*8-1, 0          ; 30 LDT
        db 0, 82h, 00h, 0
        dw 0FFFFh, 0            ; 38 host ring-3 code, 32-bit, DPL 3
        db 0, 0FAh, 40h, 0
        dw ret_gate, HCODE32    ; 40 call gate DPL 3 -> ret_gate
        db 0, 0ECh
        dw 0
        dw svc_gate, HCODE32    ; 48 call gate DPL 3 -> svc_gate
        db 0, 0ECh
        dw 0
        dw LSTKSZ-1, 0          ; 50 locked stack, DPL 3, 32-bit
        db 0, 0F2h, 40h, 0
        dw 0FFFFh, 0            ; 58 host ring-0 stack, 32-bit (B): entries from ring 3
        db 0, 92h, 40h, 0       ; with ESP >= 64 KiB must not keep its high half
        dw raw_to_rm, HCODE32   ; 60 call gate DPL 3 -> raw_to_rm (0306h)
        db 0, 0ECh
        dw 0
        align 8
ldt:    times NGDT*8 db 0
desc_used:
        times NGDT db 0
pm_vec: times 256*8 db 0
exc_vec: times 32*8 db 0
ctxb_end:
CTXSZ   equ (ctxa_end - ctxa_start) + (ctxb_end - ldt)
PRIVSZ  equ ((CTXSZ + 15) & ~15) + RMSTK
PRIVPARAS equ PRIVSZ / 16
        align 8
tss:    dd 0                    ; link
tss_esp0 dd host_stack_top
        dd HSTK0
        times 22 dd 0
        dw 0, 104               ; T, I/O map base (beyond the limit unless ALLOWIO)
%ifdef ALLOWIO
        times 8192 db 0
        db 0FFh
%endif
pm_idt: times 256*8 db 0
        times 2048 db 0
irq_stack_top:
        times 2048 db 0
cb_stack_top:
host_stack_bottom:
        times 3072 db 0
host_stack_top:
        times 1024 db 0
rm_stack_top:
        align 16
lstack: times LSTKSZ db 0
        times 1024 db 0
loader_stack_top:

; ---------------------------------------------------------------- loader (real mode)
        BITS 16
init:   mov sp, loader_stack_top
        mov [hostseg], cs
        mov [rm_call.patch], cs
        mov [pm_irq_ret.patch], cs
        mov [pm_cb.patch], cs
        mov [raw_to_rm.patch], cs
        mov bx, (end_all - $$ + 100h + 15) / 16
        mov ah, 4Ah
        int 21h
        smsw ax
        test al, 1
        jz .rm
        mov dx, msg_v86
        jmp fail
.rm:    mov ax, 4300h
        int 2Fh
        cmp al, 80h
        jne .noxms
        mov ax, 4310h
        int 2Fh
        mov [xms_entry], bx
        mov [xms_entry+2], es
        mov byte [have_xms], 1
        mov ah, 09h             ; the locked stack in extended memory, a guard below it
        mov dx, LGUARDK + LSTKSZ / 1024
        call far [xms_entry]
        test ax, ax
        jz .noxms
        mov [lstk_xms], dx
        mov ah, 0Ch
        call far [xms_entry]
        test ax, ax
        jnz .lk
        mov dx, [lstk_xms]
        mov ah, 0Ah
        call far [xms_entry]
        mov word [lstk_xms], 0
        jmp .noxms
.lk:    mov [lstk_lin], bx
        mov [lstk_lin+2], dx
        add dword [lstk_lin], LGUARDK*1024
.noxms: push cs
        pop es
        ; parse the command tail
        mov si, 81h
        mov cl, [80h]
        xor ch, ch
        mov bx, si
        add bx, cx
.skip:  cmp si, bx
        jae usage
        mov al, [si]
        cmp al, ' '
        je .sk1
        cmp al, 9
        jne .name
.sk1:   inc si
        jmp .skip
.name:  mov di, progname
.cp:    cmp si, bx
        jae .nend
        mov al, [si]
        cmp al, ' '
        je .nend
        cmp al, 9
        je .nend
        mov [di], al
        inc di
        inc si
        jmp .cp
.nend:  mov byte [di], 0
        mov di, cmdtail+1
        xor cx, cx
.t:     cmp si, bx
        jae .tend
        movsb
        inc cx
        jmp .t
.tend:  mov byte [di], 0Dh
        mov [cmdtail], cl
        ; linear addresses
        movzx eax, word [hostseg]
        shl eax, 4
        mov [hostlin], eax
        mov ebx, eax
        add ebx, gdt
        mov [gdtr+2], ebx
        mov ebx, eax
        add ebx, pm_idt
        mov [pm_idtr+2], ebx
        ; host descriptor bases
        mov di, gdt+8
        mov cx, 3
.hb:    call setbase
        add di, 8
        loop .hb
        mov di, gdt+38h
        call setbase
        mov di, gdt+58h
        call setbase
        push eax
        add eax, tss
        mov di, gdt+28h
        call setbase
        pop eax
        push eax
        add eax, ldt
        mov di, gdt+30h
        call setbase
        pop eax
        push eax
        add eax, lstack
        cmp word [lstk_xms], 0
        je .lb
        mov eax, [lstk_lin]
.lb:    mov di, gdt+50h
        call setbase
        pop eax
        ; IDT gates and default vectors
        xor bx, bx
.ig:    mov di, bx
        shl di, 3
        mov ax, bx
        shl ax, 5
        add ax, idt_stubs
        mov [pm_idt+di], ax
        mov word [pm_idt+di+2], HCODE32
        mov word [pm_idt+di+4], 0EE00h  ; DPL 3: INT n from the client
        cmp bx, 8
        jb .dpl3
        cmp bx, 0Fh
        ja .dpl3
        mov word [pm_idt+di+4], 8E00h   ; 08h-0Fh: exceptions and IRQs only
.dpl3:  mov word [pm_idt+di+6], 0
        mov ax, bx
        shl ax, 4
        add ax, r3defaults
        mov [pm_vec+di], ax
        mov word [pm_vec+di+2], 0
        mov word [pm_vec+di+4], HCODE3
        cmp bx, 20h
        jae .noexc
        mov ax, bx
        shl ax, 4
        add ax, r3excdef
        mov [exc_vec+di], ax
        mov word [exc_vec+di+2], 0
        mov word [exc_vec+di+4], HCODE3
.noexc:
        inc bx
        cmp bx, 256
        jb .ig
        ; hook INT 2Fh
        mov ax, 352Fh
        int 21h
        mov [old2f], bx
        mov [old2f+2], es
        mov dx, int2f
        mov ax, 252Fh
        int 21h
        ; run the child
        push cs
        pop es
        mov [execblk+4], cs
        mov [execblk+8], cs
        mov [execblk+12], cs
        mov dx, progname
        mov bx, execblk
        mov ax, 4B00h
        int 21h
        cli
        mov bx, cs
        mov ds, bx
        mov ss, bx
        mov sp, loader_stack_top
        sti
        jnc .ran
        call cleanup
        mov dx, msg_exec
        jmp fail
.ran:   mov ah, 4Dh
        int 21h
        mov [exit_status], al
        call cleanup
        call write_count
        cmp byte [ivt_left], 0
        je .st
        mov dx, msg_ivt
        mov ah, 09h
        int 21h
        mov byte [exit_status], 0FEh
.st:    mov al, [exit_status]
        mov ah, 4Ch
        int 21h
msg_ivt db "DPMIHOST: client broke a rule: ended with a real-mode vector it set through 0201h not put back", 13, 10, "$"
ivt_left db 0

cleanup:
        push ds
        lds dx, [old2f]
        mov ax, 252Fh
        int 21h
        pop ds
        mov byte [client_active], 0
        cli
        call child_free
        push es
        xor ax, ax
        mov es, ax
        xor bx, bx
.v:     cmp byte [irq_inst+bx], 0
        je .vn
        mov di, bx
        shl di, 2
        mov eax, [orig_rm+di]
        mov [es:di], eax
        mov byte [irq_inst+bx], 0
.vn:    inc bx
        cmp bx, 256
        jb .v
        sti
        pop es
        cmp word [lstk_xms], 0
        je .nl
        mov dx, [lstk_xms]
        mov ah, 0Dh
        call far [xms_entry]
        mov dx, [lstk_xms]
        mov ah, 0Ah
        call far [xms_entry]
        mov word [lstk_xms], 0
.nl:    cmp byte [a20_on], 0
        je .r
        mov ah, 06h
        call far [xms_entry]
        mov byte [a20_on], 0
.r:     ret

write_count:                    ; DPMIHOST.CNT: how many clients entered protected mode
        mov ax, 3C00h           ; through this host, in decimal and a line end
        xor cx, cx
        mov dx, cntname
        int 21h
        jc .r
        mov bx, ax
        mov eax, [entries]
        mov di, cntbuf+11
        mov byte [di], 10
        mov ecx, 10
.d:     xor edx, edx
        div ecx
        add dl, '0'
        dec di
        mov [di], dl
        test eax, eax
        jnz .d
        mov dx, di
        mov cx, cntbuf+12
        sub cx, di
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
.r:     ret
cntname db "DPMIHOST.CNT", 0
cntbuf  times 12 db 0

setbase:                        ; di descriptor, eax base
        mov [di+2], ax
        push eax
        shr eax, 16
        mov [di+4], al
        mov [di+7], ah
        pop eax
        ret

usage:  mov dx, msg_usage
fail:   cmp word [lstk_xms], 0
        je .p
        push dx
        mov dx, [lstk_xms]
        mov ah, 0Dh
        call far [xms_entry]
        mov dx, [lstk_xms]
        mov ah, 0Ah
        call far [xms_entry]
        pop dx
.p:     mov ah, 09h
        int 21h
        mov ax, 4CFFh
        int 21h
end_all:
