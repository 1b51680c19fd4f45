#!/usr/bin/env python3
"""Generates the record structs and coders of the machine API types from the type tables.

Usage: xdrgen.py OUTDIR TABLE...

Writes into OUTDIR:
  OrvelXdrTypes.hpp       the structs, type aliases and coder declarations (namespace orvelxdr)
  OrvelXdrCoders.cpp      the coders
  OrvelApiXdrCoders.h     the C declarations of the exported coders
  OrvelApiXdrExports.cpp  the exported coders of the shared library (each runs the internal one)
  OrvelXdrSamples.cpp     sample-record builders for every coder (tests only)

Row format and member naming: xdr/types/README.md.
"""
import os
import re
import sys

PRIMS = {
    # notation: (C type, coder, arm/record member word)
    'u8': ('uint8_t', 'XdrShortNatural', 'u8Value'),
    's8': ('int8_t', 'XdrShortInteger', 's8Value'),
    'u16': ('uint16_t', 'XdrNatural', 'u16Value'),
    's16': ('int16_t', 'XdrInteger', 's16Value'),
    'u32': ('uint32_t', 'XdrLongNatural', 'u32Value'),
    'bool': ('uint32_t', 'XdrBoolean', 'boolValue'),
    'enum': ('uint32_t', 'XdrEnum', 'enumValue'),
}
KEYWORDS = set(PRIMS) | {'nothing', 'string', 'bytes', 'seq', 'of', 'opt', 'union', 'on',
                         'attributes', 'other', 'kinds', 'ids', 'types', 'fail', 'up', 'to',
                         'above', 'x'}


class GenError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Type model

class T:
    """A layout node: kind is prim, nothing, string, bytes, seq, vec, opt, rec, union, attrs, ref."""

    def __init__(self, kind, **kw):
        self.kind = kind
        self.__dict__.update(kw)

    def key(self):
        k = self.kind
        if k == 'prim':
            return self.name
        if k == 'nothing':
            return 'nothing'
        if k == 'string':
            return 'string(%d)' % self.max
        if k == 'bytes':
            return 'bytes(%d)' % self.max
        if k == 'seq':
            return 'seq(%d) of %s' % (self.max, self.elem.key())
        if k == 'vec':
            return '%s[%d]' % (self.elem.key(), self.n)
        if k == 'opt':
            return 'opt ' + self.elem.key()
        if k == 'ref':
            return self.name
        if k == 'rec':
            return '{' + ', '.join(m.type.key() for m in self.members) + '}'
        if k == 'union':
            return 'union(%s;%s;%s)' % (self.disc, ';'.join(
                ','.join(map(str, a.labels)) + ':' + a.type.key() for a in self.arms), self.tail)
        if k == 'attrs':
            return 'attrs(%s)' % ','.join(map(str, self.ids))
        raise GenError(k)


class Member:
    def __init__(self, type_, name=None):
        self.type = type_
        self.name = name


class Arm:
    def __init__(self, labels, type_):
        self.labels = labels
        self.type = type_


class Def:
    def __init__(self, names, type_, exported, origin, generated=False):
        self.names = names
        self.type = type_
        self.exported = exported
        self.origin = origin
        self.generated = generated

    @property
    def name(self):
        return self.names[0]


# ---------------------------------------------------------------------------------------------
# Parsing

TOKEN = re.compile(r'\s*(?:(\d+)|([A-Za-z_][A-Za-z0-9_]*)|(×)|(.))')


def tokenize(text):
    out = []
    pos = 0
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            break
        pos = m.end()
        if m.group(1):
            out.append(('num', int(m.group(1))))
        elif m.group(2):
            out.append(('id', m.group(2)))
        elif m.group(3):
            out.append(('id', 'x'))
        elif m.group(4) and not m.group(4).isspace():
            out.append(('op', m.group(4)))
    return out


class Parser:
    def __init__(self, text, origin):
        self.toks = tokenize(text)
        self.i = 0
        self.origin = origin

    def err(self, msg):
        raise GenError('%s: %s (at token %d: %r)' % (self.origin, msg, self.i,
                                                     self.toks[self.i:self.i + 4]))

    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < len(self.toks) else ('eof', None)

    def take(self):
        t = self.peek()
        self.i += 1
        return t

    def expect(self, kind, val=None):
        t = self.take()
        if t[0] != kind or (val is not None and t[1] != val):
            self.i -= 1
            self.err('expected %s %s' % (kind, val or ''))
        return t[1]

    def is_op(self, v):
        return self.peek() == ('op', v)

    def is_id(self, v):
        return self.peek() == ('id', v)

    def at_end(self):
        return self.peek()[0] == 'eof'

    def num(self):
        return self.expect('num')

    def labels(self):
        """1, 3-5, 8 -> [1, 3, 4, 5, 8]"""
        out = []
        while True:
            a = self.num()
            if self.is_op('-'):
                self.take()
                b = self.num()
                out.extend(range(a, b + 1))
            else:
                out.append(a)
            if self.is_op(','):
                self.take()
                continue
            return out

    def type_(self):
        t = self.base()
        while self.is_op('['):
            self.take()
            n = self.num()
            self.expect('op', ']')
            t = T('vec', elem=t, n=n)
        return t

    def base(self):
        kind, v = self.take()
        if kind == 'op' and v == '{':
            members = []
            while True:
                mt = self.type_()
                name = None
                if self.is_id('x') and self.peek(1)[0] == 'num':
                    self.take()
                    mt = T('vec', elem=mt, n=self.num())
                elif self.peek()[0] == 'id' and self.peek()[1][0].islower() and self.peek()[1] not in KEYWORDS:
                    name = self.take()[1]
                members.append(Member(mt, name))
                if self.is_op(','):
                    self.take()
                    continue
                self.expect('op', '}')
                return T('rec', members=members)
        if kind != 'id':
            self.i -= 1
            self.err('expected a type')
        if v in PRIMS:
            return T('prim', name=v)
        if v == 'nothing':
            return T('nothing')
        if v in ('string', 'bytes'):
            self.expect('op', '(')
            n = self.num()
            self.expect('op', ')')
            if n > 65535:
                self.err('maximum above 65535')
            return T(v, max=n)
        if v == 'seq':
            mx = 65535
            if self.is_op('('):
                self.take()
                mx = self.num()
                self.expect('op', ')')
            self.expect('id', 'of')
            return T('seq', max=mx, elem=self.type_())
        if v == 'opt':
            return T('opt', elem=self.type_())
        if v == 'attributes':
            self.expect('op', '(')
            ids = self.labels()
            self.expect('op', ')')
            return T('attrs', ids=ids)
        if v == 'union':
            return self.union()
        if v[0].isupper():
            return T('ref', name=v)
        self.i -= 1
        self.err('unknown type word')

    def union(self):
        self.expect('id', 'on')
        words = []
        while not self.is_op('('):
            k, w = self.take()
            if k != 'id':
                self.err('discriminant')
            words.append(w)
        disc_type = words[0]
        if disc_type not in ('enum', 'u32', 'ServiceId'):
            self.err('discriminant type')
        rest = words[1:] or ['kind']
        disc_name = rest[0] + ''.join(w.capitalize() for w in rest[1:])
        self.expect('op', '(')
        arms = []
        tail = 'fail'
        upto = None
        while True:
            if self.is_id('other'):
                self.take()
                self.take()  # kinds / ids / types
                if self.is_id('fail'):
                    self.take()
                    tail = 'fail'
                elif self.is_id('up'):
                    self.take()
                    self.expect('id', 'to')
                    upto = self.num()
                    self.expect('op', ':')
                    self.expect('id', 'nothing')
                    tail = ('upto', upto)
                elif self.is_op(':'):
                    self.take()
                    self.expect('id', 'nothing')
                    tail = 'any'
                else:
                    self.err('union ending')
            elif self.is_id('above'):
                self.take()
                n = self.num()
                self.expect('id', 'fail')
                if upto is not None and upto != n:
                    self.err('"above" does not match "up to"')
            else:
                labels = self.labels()
                self.expect('op', ':')
                arms.append(Arm(labels, self.type_()))
            if self.is_op(';'):
                self.take()
                continue
            self.expect('op', ')')
            break
        seen = set()
        for a in arms:
            for l in a.labels:
                if l in seen:
                    self.err('label %d twice' % l)
                seen.add(l)
        return T('union', disc=disc_type, disc_name=disc_name, arms=arms, tail=tail)


def parse_ids(text, origin):
    p = Parser(text, origin)
    ids = p.labels()
    if not p.at_end():
        p.err('trailing text')
    return ids


class Schema:
    def __init__(self):
        self.defs = {}       # name -> Def (every name, aliases too)
        self.order = []      # Defs in table order
        self.attr = {}       # id -> (T, row origin)
        self.attr_rows = []  # (T, ids)
        self.attrvar = {}    # (id, union or None) -> T

    def add(self, d):
        for n in d.names:
            if n in self.defs:
                raise GenError('%s: %s defined twice' % (d.origin, n))
            self.defs[n] = d
        self.order.append(d)


def read_tables(paths):
    s = Schema()
    for path in paths:
        default = 'export'
        pending = ''
        start = 0
        lines = open(path, encoding='utf-8').read().split('\n')
        for no, raw in enumerate(lines, 1):
            line = raw.split('#', 1)[0].rstrip()
            if not line.strip():
                if not pending:
                    continue
            if not pending:
                start = no
            pending = (pending + ' ' + line.strip()).strip()
            depth = sum(pending.count(c) for c in '({[') - sum(pending.count(c) for c in ')}]')
            if depth > 0:
                continue
            row, pending = pending, ''
            if not row:
                continue
            origin = '%s:%d' % (os.path.basename(path), start)
            if row.startswith('@default'):
                default = row.split()[1]
                continue
            if row.startswith('@attrvar'):
                head, layout = row[len('@attrvar'):].split('=', 1)
                unions = [None]
                if ' in ' in head:
                    head, us = head.split(' in ', 1)
                    unions = [u.strip() for u in us.split(',')]
                t = parse_layout(layout, origin)
                for i in parse_ids(head, origin):
                    for u in unions:
                        if (i, u) in s.attrvar:
                            raise GenError('%s: id %d twice for %s' % (origin, i, u))
                        s.attrvar[(i, u)] = (t, origin)
                continue
            if row.startswith('@attr'):
                layout, ids = row[len('@attr'):].rsplit('=', 1)
                t = parse_layout(layout, origin)
                idl = parse_ids(ids, origin)
                for i in idl:
                    if i in s.attr:
                        raise GenError('%s: id %d has two value types' % (origin, i))
                    s.attr[i] = (t, origin)
                s.attr_rows.append((t, idl))
                continue
            head, layout = row.split('=', 1)
            words = [w.strip() for w in head.split(',')]
            flag = default
            last = words[-1].split()
            if len(last) == 2:
                words[-1], flag = last
            if flag not in ('export', 'internal'):
                raise GenError('%s: flag %r' % (origin, flag))
            s.add(Def(words, parse_layout(layout, origin), flag == 'export', origin))
    return s


def parse_layout(text, origin):
    p = Parser(text, origin)
    t = p.type_()
    if not p.at_end():
        p.err('trailing text')
    return t


# ---------------------------------------------------------------------------------------------
# Resolution: attribute unions, hoisting of inline records and unions, checks

def lower_camel(name):
    m = re.match(r'([A-Z0-9]+)(.*)', name)
    if not m:
        return name
    head, tail = m.groups()
    if len(head) > 1 and tail and tail[0].islower():
        return head[:-1].lower() + head[-1] + tail
    return head.lower() + tail


class Resolver:
    def __init__(self, schema):
        self.s = schema
        self.attr_names = {}  # id(T) -> generated name for @attr rows

    def attr_type(self, union, i, origin):
        if (i, union) in self.s.attrvar:
            return self.s.attrvar[(i, union)][0], 'var'
        if (i, None) in self.s.attrvar:
            return self.s.attrvar[(i, None)][0], 'var'
        if any(k[0] == i for k in self.s.attrvar):
            raise GenError('%s: id %d has no value type in %s' % (origin, i, union))
        if i in self.s.attr:
            return self.s.attr[i][0], 'attr'
        raise GenError('%s: id %d has no value type' % (origin, i))

    def run(self):
        # Name the inline composites of the @attr table once, so unions share them.
        for t, ids in self.s.attr_rows:
            if t.kind in ('rec', 'union', 'seq', 'vec'):
                name = 'AttrValue%d' % ids[0]
                self.s.add(Def([name], t, False, 'attr table', generated=True))
                self.attr_names[id(t)] = name
        for d in list(self.s.order):
            if d.type.kind == 'attrs':
                d.type = self.expand_attrs(d)
        for d in list(self.s.order):
            d.type = self.hoist(d.type, d.name, top=True)
        for d in self.s.order:
            self.check_refs(d.type, d.origin)

    def expand_attrs(self, d):
        arms = {}
        order = []
        for i in d.type.ids:
            t, src = self.attr_type(d.name, i, d.origin)
            if src == 'attr' and id(t) in self.attr_names:
                t = T('ref', name=self.attr_names[id(t)])
            k = ('attr', id(t)) if src == 'var' and t.kind in ('rec', 'union', 'seq') else t.key()
            if k not in arms:
                arms[k] = Arm([], t)
                order.append(k)
            arms[k].labels.append(i)
        return T('union', disc='u32', disc_name='attributeId', arms=[arms[k] for k in order],
                 tail='fail')

    def hoist(self, t, name, top=False):
        """Replaces inline records and unions by references to generated defs. name is the name
        that t gets if it is hoisted: its def's name at the top, else where it stands."""
        k = t.kind
        if k == 'rec':
            for m, n in zip(t.members, member_names(t)):
                m.name = n
                m.type = self.hoist(m.type, name + '_' + n[0].upper() + n[1:])
        elif k == 'union':
            for a in t.arms:
                a.type = self.hoist(a.type, '%s_Arm%d' % (name, a.labels[0]))
        elif k in ('seq', 'vec', 'opt'):
            # The element takes the name of where the sequence stands; a sequence type of its own
            # names its element Type_Item.
            elem_name = name + '_Item' if top else name
            t.elem = self.hoist(t.elem, elem_name)
            if t.elem.kind not in ('prim', 'ref'):
                t.elem = self.make(elem_name, t.elem)
            return t
        else:
            return t
        if top:
            return t
        return self.make(name, t)

    def make(self, name, t):
        if name in self.s.defs:
            raise GenError('generated name %s clashes' % name)
        self.s.add(Def([name], t, False, 'inline', generated=True))
        GENERATED.add(name)
        return T('ref', name=name)

    def check_refs(self, t, origin):
        k = t.kind
        if k == 'ref' and t.name not in self.s.defs:
            raise GenError('%s: unknown type %s' % (origin, t.name))
        for c in children(t):
            self.check_refs(c, origin)


def children(t):
    if t.kind == 'rec':
        return [m.type for m in t.members]
    if t.kind == 'union':
        return [a.type for a in t.arms]
    if t.kind in ('seq', 'vec', 'opt'):
        return [t.elem]
    return []


def base_word(t):
    k = t.kind
    if k == 'prim':
        return PRIMS[t.name][2]
    if k == 'ref':
        return lower_camel(t.name)
    if k == 'string':
        return 'text'
    if k == 'bytes':
        return 'bytes'
    if k == 'seq':
        return 'items'
    if k == 'vec':
        return 'array'
    if k == 'opt':
        return lower_camel(t.elem.name) if t.elem.kind == 'ref' else 'optional'
    if k == 'rec':
        return 'rec'
    if k == 'union':
        return 'choice'
    raise GenError('member of kind ' + k)


def member_names(rec):
    count = {}
    out = []
    taken = {m.name for m in rec.members if m.name}
    for m in rec.members:
        if m.name:
            out.append(m.name)
            continue
        w = base_word(m.type)
        count[w] = count.get(w, 0) + 1
        n = w if count[w] == 1 else '%s%d' % (w, count[w])
        while n in taken:
            count[w] += 1
            n = '%s%d' % (w, count[w])
        taken.add(n)
        out.append(n)
    return out


GENERATED = set()  # names of the inline records and unions that got a def of their own


def arm_names(u):
    names = []
    used = set()
    for a in u.arms:
        t = a.type
        if t.kind == 'nothing':
            names.append(None)
            continue
        if t.kind == 'prim':
            n = PRIMS[t.name][2]
        elif t.kind == 'string':
            n = 'text%d' % t.max
        elif t.kind == 'ref' and t.name not in GENERATED:
            n = lower_camel(t.name)
        else:
            n = 'arm%d' % a.labels[0]
        if n in used:
            n = '%s_%d' % (n, a.labels[0])
        used.add(n)
        names.append(n)
    return names


# ---------------------------------------------------------------------------------------------
# Emission

class Emitter:
    def __init__(self, schema):
        self.s = schema
        self.canon = {}
        for d in schema.order:
            for n in d.names:
                self.canon[n] = d

    def ctype(self, t):
        k = t.kind
        if k == 'prim':
            return PRIMS[t.name][0]
        if k == 'ref':
            return t.name
        if k == 'string':
            return 'char*'
        if k == 'bytes':
            return 'XdrByteString'
        if k == 'seq':
            return 'XdrSeq<%s>' % self.ctype(t.elem)
        if k == 'opt':
            return self.ctype(t.elem) + '*'
        raise GenError('no C type for ' + k)

    def decl(self, t, name):
        if t.kind == 'vec':
            return '%s %s[%d]' % (self.ctype(t.elem), name, t.n)
        return '%s %s' % (self.ctype(t), name)

    def coder_of(self, t):
        """The XdrCoder that codes one element of type t."""
        if t.kind == 'prim':
            return PRIMS[t.name][1]
        if t.kind == 'ref':
            return 'Xdr' + t.name
        raise GenError('element of kind ' + t.kind)

    def min_bytes(self, t, seen=()):
        k = t.kind
        if k in ('prim', 'string', 'bytes', 'seq', 'opt'):
            return 4
        if k == 'nothing':
            return 0
        if k == 'vec':
            return t.n * self.min_bytes(t.elem, seen)
        if k == 'rec':
            return sum(self.min_bytes(m.type, seen) for m in t.members)
        if k == 'union':
            arms = [self.min_bytes(a.type, seen) for a in t.arms]
            if t.tail != 'fail':
                arms.append(0)
            return 4 + min(arms)
        if k == 'ref':
            if t.name in seen:
                return 4
            return self.min_bytes(self.canon[t.name].type, seen + (t.name,))
        raise GenError(k)

    def expr(self, t, lv):
        """C++ expression that codes the lvalue lv of type t on stream s."""
        k = t.kind
        if k == 'prim':
            return '%s(s, &%s)' % (PRIMS[t.name][1], lv)
        if k == 'ref':
            return 'Xdr%s(s, &%s)' % (t.name, lv)
        if k == 'string':
            return 'XdrString(s, &%s, %d)' % (lv, t.max)
        if k == 'bytes':
            return 'XdrBytes(s, &%s.data, &%s.count, %d)' % (lv, lv, t.max)
        if k == 'seq':
            return 'XdrArray(s, &%s.items, &%s.count, %d, sizeof(*%s.items), %s, %d)' % (
                lv, lv, t.max, lv, self.coder_of(t.elem), min(self.min_bytes(t.elem), 65535))
        if k == 'vec':
            return 'XdrVector(s, %s, %d, sizeof(%s[0]), %s)' % (lv, t.n, lv, self.coder_of(t.elem))
        if k == 'opt':
            return 'XdrPointer(s, &%s, sizeof(*%s), %s)' % (lv, lv, self.coder_of(t.elem))
        if k == 'nothing':
            return '1'
        raise GenError('expr of ' + k)

    # -- ordering of struct definitions: by-value dependencies first
    def deps(self, t, out):
        k = t.kind
        if k == 'ref':
            out.add(t.name)
        elif k in ('rec', 'union'):
            for c in children(t):
                self.deps(c, out)
        elif k == 'vec':
            self.deps(t.elem, out)
        elif k == 'seq' or k == 'opt':
            # A struct element needs only its forward declaration; an alias must come first.
            e = t.elem
            if e.kind == 'ref' and not self.is_struct(self.canon[e.name]):
                out.add(e.name)
            elif e.kind != 'ref':
                self.deps(e, out)
        return out

    def sorted_defs(self):
        done = set()
        order = []
        visiting = set()

        def visit(d):
            if d.name in done:
                return
            if d.name in visiting:
                raise GenError('%s: a record holds itself by value' % d.origin)
            visiting.add(d.name)
            for n in sorted(self.deps(d.type, set())):
                visit(self.canon[n])
            visiting.discard(d.name)
            done.add(d.name)
            order.append(d)
        for d in self.s.order:
            visit(d)
        return order

    def is_struct(self, d):
        return d.type.kind in ('rec', 'union')

    def header(self):
        o = []
        o.append('// Generated from the type tables by xdrgen.py; do not edit.')
        o.append('#pragma once\n')
        o.append('namespace orvelxdr {\n')
        for d in self.s.order:
            if self.is_struct(d):
                o.append('struct %s;' % d.name)
                for alias in d.names[1:]:
                    o.append('using %s = %s;' % (alias, d.name))
        o.append('')
        for d in self.sorted_defs():
            t = d.type
            if t.kind == 'rec':
                o.append('struct %s {' % d.name)
                for m in t.members:
                    if m.type.kind == 'nothing':
                        continue
                    o.append('    %s;' % self.decl(m.type, m.name))
                o.append('};')
            elif t.kind == 'union':
                o.append('struct %s {' % d.name)
                o.append('    uint32_t %s;' % t.disc_name)
                names = arm_names(t)
                members = [(a, n) for a, n in zip(t.arms, names) if n]
                if members:
                    o.append('    union {')
                    for a, n in members:
                        o.append('        %s;' % self.decl(a.type, n))
                    o.append('    } arm;')
                o.append('};')
            elif t.kind == 'vec':
                o.append('using %s = %s[%d];' % (d.name, self.ctype(t.elem), t.n))
            else:
                o.append('using %s = %s;' % (d.name, self.ctype(t)))
            if not self.is_struct(d):
                for alias in d.names[1:]:
                    o.append('using %s = %s;' % (alias, d.name))
        o.append('')
        o.append('// Coders, one per type name.')
        for d in self.s.order:
            for n in d.names:
                o.append('int Xdr%s(XdrStream* s, void* record);' % n)
        o.append('\n}  // namespace orvelxdr')
        return '\n'.join(o) + '\n'

    def coders(self):
        o = ['// Generated from the type tables by xdrgen.py; do not edit.',
             '#include "OrvelXdr.hpp"', '', 'namespace orvelxdr {', '']
        for d in self.s.order:
            t = d.type
            o.append('// %s' % d.origin)
            o.append('int Xdr%s(XdrStream* s, void* record)' % d.name)
            o.append('{')
            o.append('    auto& r = *static_cast<%s*>(record);' % d.name)
            if t.kind == 'rec':
                o.extend(self.record_body(t))
            elif t.kind == 'union':
                disc = 'XdrEnum' if t.disc == 'enum' else 'XdrLongNatural'
                o.append('    if (!%s(s, &r.%s)) return 0;' % (disc, t.disc_name))
                o.append('    switch (r.%s) {' % t.disc_name)
                for a, n in zip(t.arms, arm_names(t)):
                    cases = ' '.join('case %du:' % l for l in a.labels)
                    body = '1' if n is None else self.expr(a.type, 'r.arm.' + n)
                    o.append('    %s return %s;' % (cases, body))
                if t.tail == 'fail':
                    o.append('    default: return 0;')
                elif t.tail == 'any':
                    o.append('    default: return 1;')
                else:
                    o.append('    default: return r.%s <= %du;' % (t.disc_name, t.tail[1]))
                o.append('    }')
            else:
                o.append('    return %s;' % self.expr(t, 'r'))
            o.append('}')
            for alias in d.names[1:]:
                o.append('int Xdr%s(XdrStream* s, void* record) { return Xdr%s(s, record); }' % (alias, d.name))
            o.append('')
        o.append('}  // namespace orvelxdr')
        return '\n'.join(o) + '\n'

    # -- records: runs of fixed-size members move in one pass when they all fit
    def flatten(self, t, lv):
        """[(prim, lvalue)] for a member made only of fixed-size scalars, else None."""
        k = t.kind
        if k == 'prim':
            return [(t.name, lv)]
        if k == 'vec' and t.elem.kind == 'prim':
            return [(t.elem.name, '%s[%d]' % (lv, i)) for i in range(t.n)]
        if k == 'ref':
            d = self.canon[t.name]
            if d.type.kind == 'rec':
                out = []
                for m in d.type.members:
                    f = self.flatten(m.type, '%s.%s' % (lv, m.name))
                    if f is None:
                        return None
                    out += f
                return out
            if d.type.kind in ('prim', 'ref', 'vec'):
                return self.flatten(d.type, lv)
        return None

    FAST_RUN_UNITS = 3

    def record_body(self, t):
        members = [m for m in t.members if m.type.kind != 'nothing']
        steps = []  # ('run', [(prim, lv)]) or ('one', expr)
        run = []
        for m in members:
            f = self.flatten(m.type, 'r.' + m.name)
            if f is not None:
                run.append((m, f))
                continue
            if run:
                steps.append(('run', run))
                run = []
            steps.append(('one', self.expr(m.type, 'r.' + m.name)))
        if run:
            steps.append(('run', run))
        o = []
        if not members:
            return ['    return 1;']
        for kind, body in steps:
            if kind == 'one':
                o.append('    if (!%s) return 0;' % body)
                continue
            units = [u for _, f in body for u in f]
            slow = ['    if (!%s) return 0;' % self.expr(m.type, 'r.' + m.name) for m, _ in body]
            if len(units) < self.FAST_RUN_UNITS:
                o.extend(slow)
                continue
            n = len(units) * 4
            o.append('    if (s->operation == XdrEncode && detail::Fits(s, %d)) {' % n)
            o.append('        uint8_t* c = s->cursor;')
            for i, (prim, lv) in enumerate(units):
                o.append('        detail::Put(c + %d, %s);' % (i * 4, self.put_value(prim, lv)))
            o.append('        detail::Advance(s, %d);' % n)
            o.append('    } else if (s->operation == XdrDecode && detail::Fits(s, %d)) {' % n)
            o.append('        const uint8_t* c = s->cursor;')
            for i, (prim, lv) in enumerate(units):
                o.append('        %s = %s;' % (lv, self.get_value(prim, 'detail::Get(c + %d)' % (i * 4))))
            o.append('        detail::Advance(s, %d);' % n)
            o.append('    } else if (s->operation != XdrFree) {')
            o.extend('    ' + x for x in slow)
            o.append('    }')
        o.append('    return 1;')
        return o

    @staticmethod
    def put_value(prim, lv):
        if prim in ('s8', 's16'):
            return 'static_cast<uint32_t>(static_cast<int32_t>(%s))' % lv
        return 'static_cast<uint32_t>(%s)' % lv

    @staticmethod
    def get_value(prim, g):
        return {
            'u8': 'static_cast<uint8_t>(%s)',
            's8': 'static_cast<int8_t>(static_cast<uint8_t>(%s))',
            'u16': 'static_cast<uint16_t>(%s)',
            's16': 'static_cast<int16_t>(static_cast<uint16_t>(%s))',
        }.get(prim, '%s') % g

    def exported_names(self):
        return [n for d in self.s.order if d.exported for n in d.names]

    def c_header(self):
        o = ['/* Generated from the type tables by xdrgen.py; do not edit. */',
             '/* The exported record coders; each is an XdrCoder for the record type of its name. */',
             '#ifndef ORVEL_API_XDR_CODERS_H', '#define ORVEL_API_XDR_CODERS_H', '',
             '#include "OrvelXdrStream.h"', '',
             '#ifdef __cplusplus', 'extern "C" {', '#endif']
        for n in self.exported_names():
            o.append('ORVEL_XDR_API int Xdr%s(XdrStream* stream, void* record);' % n)
        o += ['#ifdef __cplusplus', '}', '#endif', '#endif']
        return '\n'.join(o) + '\n'

    def exports(self):
        o = ['// Generated from the type tables by xdrgen.py; do not edit.',
             '#define ORVEL_XDR_BUILDING_LIBRARY 1', '#include "OrvelApiXdr.h"', '#include "OrvelXdr.hpp"', '']
        for n in self.exported_names():
            o.append('extern "C" int Xdr%s(XdrStream* s, void* r) { return orvelxdr::Xdr%s(s, r); }' % (n, n))
        return '\n'.join(o) + '\n'

    # -- sample records for the tests
    def fill(self, t, lv, depth_expr):
        k = t.kind
        if k == 'prim':
            return ['%s = static_cast<%s>(g.Number(v));' % (lv, PRIMS[t.name][0])]
        if k == 'ref':
            return ['Fill_%s(g, &%s, v, depth + 1);' % (t.name, lv)]
        if k == 'string':
            return ['%s = g.Text(v, %d);' % (lv, t.max)]
        if k == 'bytes':
            return ['g.Bytes(&%s.data, &%s.count, v, %d);' % (lv, lv, t.max)]
        if k == 'nothing':
            return []
        if k == 'seq':
            et = self.ctype(t.elem)
            inner = self.fill(t.elem, '%s.items[i]' % lv, 'depth')
            return ['{',
                    '    uint32_t n = g.Count(v, depth, %d);' % t.max,
                    '    %s.count = n;' % lv,
                    '    %s.items = n ? static_cast<%s*>(XdrAllocate(n * sizeof(%s))) : nullptr;' % (lv, et, et),
                    '    for (uint32_t i = 0; i < n; ++i) {'] + \
                   ['        ' + x for x in inner] + ['    }', '}']
        if k == 'vec':
            inner = self.fill(t.elem, '%s[i]' % lv, 'depth')
            return ['for (uint32_t i = 0; i < %d; ++i) {' % t.n] + ['    ' + x for x in inner] + ['}']
        if k == 'opt':
            et = self.ctype(t.elem)
            inner = self.fill(t.elem, '(*%s)' % lv, 'depth')
            return ['if (g.Present(depth)) {',
                    '    %s = static_cast<%s*>(XdrAllocate(sizeof(%s)));' % (lv, et, et)] + \
                   ['    ' + x for x in inner] + ['}']
        raise GenError('fill ' + k)

    def union_labels(self, t):
        labels = [l for a in t.arms for l in a.labels]
        if isinstance(t.tail, tuple):
            free = [x for x in range(t.tail[1] + 1) if x not in labels]
            labels += free[:1]
        elif t.tail == 'any':
            labels.append(12345)
        return labels

    def samples(self):
        o = ['// Generated from the type tables by xdrgen.py; do not edit.',
             '#include "XdrSamples.hpp"', '', 'namespace orvelxdr::samples {', '']
        for d in self.s.order:
            o.append('static void Fill_%s(Sampler& g, %s* r, uint32_t v, int depth);' % (d.name, d.name))
        o.append('')
        for d in self.s.order:
            t = d.type
            o.append('static void Fill_%s(Sampler& g, %s* r, uint32_t v, int depth)' % (d.name, d.name))
            o.append('{')
            o.append('    (void)g; (void)r; (void)v; (void)depth;')
            if t.kind == 'rec':
                for m in t.members:
                    for x in self.fill(m.type, 'r->' + m.name, 'depth'):
                        o.append('    ' + x)
            elif t.kind == 'union':
                labels = self.union_labels(t)
                o.append('    static const uint32_t labels[] = {%s};' % ', '.join('%du' % l for l in labels))
                o.append('    r->%s = labels[v %% %d];' % (t.disc_name, len(labels)))
                o.append('    v /= %d;' % len(labels))
                o.append('    switch (r->%s) {' % t.disc_name)
                for a, n in zip(t.arms, arm_names(t)):
                    if n is None:
                        continue
                    o.append('    ' + ' '.join('case %du:' % l for l in a.labels) + ' {')
                    for x in self.fill(a.type, 'r->arm.' + n, 'depth'):
                        o.append('        ' + x)
                    o.append('        break;')
                    o.append('    }')
                o.append('    default: break;')
                o.append('    }')
            else:
                for x in self.fill(t, '(*r)', 'depth'):
                    o.append('    ' + x)
            o.append('}')
            o.append('')
        exported = set(self.exported_names())
        o.append('const SampleType kSampleTypes[] = {')
        for d in self.s.order:
            t = d.type
            variants = len(self.union_labels(t)) if t.kind == 'union' else 1
            for n in d.names:
                ext = 'ORVELXDR_EXPORTED(Xdr%s)' % n if n in exported else 'nullptr'
                o.append('    {"%s", Xdr%s, %s, sizeof(%s), %d, %d, %s, [](Sampler& g, void* r, uint32_t v) '
                         '{ Fill_%s(g, static_cast<%s*>(r), v, 0); }},' % (
                             n, n, ext, d.name, variants, self.min_bytes(t),
                             'true' if d.generated else 'false', d.name, d.name))
        o.append('};')
        o.append('const size_t kSampleTypeCount = sizeof(kSampleTypes) / sizeof(kSampleTypes[0]);')
        o.append('\n}  // namespace orvelxdr::samples')
        return '\n'.join(o) + '\n'


def write(path, text):
    old = None
    if os.path.exists(path):
        old = open(path, encoding='utf-8').read()
    if old != text:
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    try:
        schema = read_tables(argv[2:])
        Resolver(schema).run()
        e = Emitter(schema)
        files = {
            'OrvelXdrTypes.hpp': e.header(),
            'OrvelXdrCoders.cpp': e.coders(),
            'OrvelApiXdrCoders.h': e.c_header(),
            'OrvelApiXdrExports.cpp': e.exports(),
            'OrvelXdrSamples.cpp': e.samples(),
        }
    except GenError as err:
        print('xdrgen: %s' % err, file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    for name, text in files.items():
        write(os.path.join(out, name), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
